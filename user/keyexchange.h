#pragma once
// Key exchange of a user connection and the client's side of it.
//
// The server offers a small key pair (two primes below 1000, so the modulus is
// below 2^20); the client encrypts every byte of its session key with the
// public half and sends one 4-byte group per key byte; the server decrypts the
// groups with the half it kept. The numbers only hide the traffic from casual
// reading.

#include <QByteArray>
#include <random>

struct structUserSocket;

// Pseudo-random draws for key generation: values 0..999. Each generateKeys
// makes its own generator seeded from the calendar time; nothing is shared.
class KeyRandom
{
public:
    explicit KeyRandom(quint32 seed) : mEngine(seed) {}
    quint32 draw() { return quint32(mEngine() % 1000u); }

private:
    std::mt19937 mEngine;
};

// Trial division up to floor(sqrt(m) + 1); even numbers are not prime here
// (2 is accepted by randomPrime itself); 0 and 1 count as prime.
bool isPrime(quint32 m);
// A prime from 2 to 997.
quint32 randomPrime(KeyRandom &random);
// A number from 1 to 999 coprime with phi (phi at least 2).
quint32 randomCoprime(KeyRandom &random, qint32 phi);

// Fills publicA, publicB, privateExp and privateMod of record, seeding a fresh
// generator with the current calendar time in whole seconds.
void generateKeys(structUserSocket &record);
// The same with a given seed (two records generated with one seed get the
// same numbers).
void generateKeysWithSeed(structUserSocket &record, quint32 seed);

// Group layout of one encrypted key byte c (c below 2^20): the bytes
// (c>>12)&255, (c>>8)&255, (c>>4)&255, c&255. The groups overlap: bits 4..15
// appear twice. Read back as (g0<<12)|(g1<<8)|(g2<<4)|g3.
QByteArray encodeKeyGroup(quint32 c);
quint32 decodeKeyGroup(const QByteArray &bytes, int offset);

// base^exp mod mod by repeated multiplication with 64-bit products
// (exp below 2^20 and mod below 2^20 keep it cheap); 1 when exp is 0.
quint32 modPowBySteps(quint32 base, quint32 exp, quint32 mod);
// The same result by square-and-multiply (for the client, whose exponent can
// reach the modulus).
quint32 modPow(quint32 base, quint32 exp, quint32 mod);

// The step loop's result (modPowBySteps) for every input, by
// square-and-multiply: at most 2 * 32 multiplications instead of exp.
quint32 modPowFast(quint32 base, quint32 exp, quint32 mod);

// Server side: one key byte per complete 4-byte group (trailing bytes are
// ignored), each group raised to exp modulo mod, low 8 bits kept. A key reply
// of the largest message a client may send (about 16 000 groups) decodes in
// well under a millisecond, so it cannot hold up the routing.
QByteArray decodeSessionKey(const QByteArray &bytes, quint32 exp, quint32 mod);

// Client side: every key byte v raised to publicA modulo publicB, written as
// its group.
QByteArray encryptSessionKey(const QByteArray &key, quint32 publicA, quint32 publicB);
