#pragma once
// Records a signal like QSignalSpy, but through a queued connection into the
// test's thread: for signals emitted in worker threads, which a QSignalSpy
// would record in the emitting thread while the test reads it.

#include <QList>
#include <QObject>
#include <QVariant>

#include <type_traits>

class QueuedSpy : public QObject
{
public:
    template <typename Sender, typename... Args> QueuedSpy(Sender *sender, void (Sender::*signal)(Args...))
    {
        connect(
            sender, signal, this,
            [this](Args... args) { mRecords.append(QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...}); },
            Qt::QueuedConnection);
    }

    int count() const { return mRecords.size(); }
    QVariantList at(int i) const { return mRecords.at(i); }
    QVariantList last() const { return mRecords.last(); }
    QList<QVariantList>::const_iterator begin() const { return mRecords.cbegin(); }
    QList<QVariantList>::const_iterator end() const { return mRecords.cend(); }

private:
    QList<QVariantList> mRecords;
};
