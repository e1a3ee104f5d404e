#pragma once
// SIGTERM, SIGINT and SIGHUP as a request to stop, delivered in the event
// loop. The handler only writes the signal's number to a pipe (self-pipe);
// a socket notifier on the pipe's read end emits signal_stopRequested in the
// thread that created the object. A second signal, while the first is still
// being handled or after it, ends the process at once with 128 + the
// signal's number, without running any further code of the program.

#include <QObject>

class QSocketNotifier;

class StopSignals : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StopSignals)

public:
    // Installs the handlers; one instance per process at a time.
    explicit StopSignals(QObject *parent = nullptr);
    // Gives the three signals back their default action.
    ~StopSignals() override;

    // False when the pipe or a handler could not be set up.
    bool isInstalled() const { return mInstalled; }

    // "SIGTERM", "SIGINT", "SIGHUP", or the number.
    static QString signalName(int signalNumber);

signals:
    void signal_stopRequested(int signalNumber);

private slots:
    void slot_mNotifier_activated();

private:
    QSocketNotifier *mNotifier = nullptr;
    bool mInstalled = false;
};
