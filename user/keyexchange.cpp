/*
 * Carries a session key across with textbook RSA, one byte at a time. Key generation draws two
 * distinct primes and an exponent from one seeded generator and writes both halves into the
 * connection's record. The client raises each key byte to the offered exponent and spreads the
 * result over four bytes; the server reads the groups back and applies the exponent it kept. The
 * record therefore needs its numbers before a reply is decoded: a zero modulus turns every group
 * into a zero byte.
 */
#include "keyexchange.h"

#include "userrecords.h"

#include <QDateTime>
#include <cmath>

bool isPrime(quint32 m)
{
    const quint64 limit = quint64(std::sqrt(double(m)) + 1.0);
    if (limit < 2)
        return true;
    if (m % 2 == 0)
        return false;
    for (quint64 t = 3; t <= limit; ++t) {
        if (m % t == 0)
            return false;
    }
    return true;
}

quint32 randomPrime(KeyRandom &random)
{
    for (;;) {
        const quint32 r = random.draw();
        if (r == 2 || (r > 2 && isPrime(r)))
            return r;
    }
}

static quint32 gcd(quint32 a, quint32 b)
{
    while (b != 0) {
        const quint32 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

quint32 randomCoprime(KeyRandom &random, qint32 phi)
{
    quint32 r = 0;
    do {
        r = random.draw();
    } while (r == 0);
    while (gcd(quint32(phi), r) != 1) {
        do {
            r = random.draw();
        } while (r == 0);
    }
    return r;
}

void generateKeysWithSeed(structUserSocket &record, quint32 seed)
{
    KeyRandom random(seed);
    for (;;) {
        const quint32 p = randomPrime(random);
        quint32 q = randomPrime(random);
        // Equal primes would break the key: phi of p * p is p * (p - 1), not the (p - 1) * (q - 1)
        // used below.
        while (q == p)
            q = randomPrime(random);
        const quint32 n = p * q;
        const quint32 phi = (p - 1) * (q - 1);
        const quint32 e = randomCoprime(random, qint32(phi));
        // Inverse of e modulo phi by search: the first x = 1 + k*phi that e
        // divides; at most e - 1 additions since e and phi are coprime.
        quint64 x = 1;
        if (e != 1) {
            // With p = 3, q = 11, phi = 20: e = 7 divides 21 at once and gives d = 3, while e = 9
            // gets to 81 and gives d = 9, which is rejected as equal to e.
            x = quint64(phi) + 1;
            while (x % e != 0)
                x += phi;
        }
        const quint64 d = x / e;
        if (d == e)
            continue; // includes e = 1; draw a new pair without reseeding
        record.publicA = quint32(d);
        record.publicB = n;
        record.privateExp = e;
        record.privateMod = n;
        return;
    }
}

void generateKeys(structUserSocket &record)
{
    generateKeysWithSeed(record, quint32(QDateTime::currentSecsSinceEpoch()));
}

QByteArray encodeKeyGroup(quint32 c)
{
    QByteArray group(4, '\0');
    // For c = 0x12345 the bytes are 12, 23, 34, 45 (hex); the overlapping bits agree, so the OR in
    // decodeKeyGroup restores 0x12345.
    group[0] = char((c >> 12) & 255);
    group[1] = char((c >> 8) & 255);
    group[2] = char((c >> 4) & 255);
    group[3] = char(c & 255);
    return group;
}

quint32 decodeKeyGroup(const QByteArray &bytes, int offset)
{
    // Going through quint8 keeps bytes above 127 from being sign-extended into the higher bits.
    // The caller ensures that offset + 3 is inside the array.
    const auto at = [&](int i) { return quint32(quint8(bytes.at(offset + i))); };
    return (at(0) << 12) | (at(1) << 8) | (at(2) << 4) | at(3);
}

quint32 modPowBySteps(quint32 base, quint32 exp, quint32 mod)
{
    if (mod == 0)
        return 0;
    quint64 acc = 1;
    for (quint32 i = 0; i < exp; ++i)
        acc = (acc * base) % mod;
    return quint32(acc);
}

quint32 modPow(quint32 base, quint32 exp, quint32 mod)
{
    if (mod == 0)
        return 0;
    quint64 result = 1 % mod;
    quint64 b = base % mod;
    // For 5^3 mod 33 the first bit makes result 5 and b 25, the second makes result 125 mod 33 =
    // 26. Both factors stay below mod, so the products fit 64 bits.
    while (exp != 0) {
        if (exp & 1u)
            result = (result * b) % mod;
        b = (b * b) % mod;
        exp >>= 1;
    }
    return quint32(result);
}

quint32 modPowFast(quint32 base, quint32 exp, quint32 mod)
{
    // The two cases where the step loop does no multiplication keep its
    // answers: no modulus gives 0, no step leaves the starting 1 (also for
    // modulus 1, where a multiplication would give 0).
    if (mod == 0)
        return 0;
    if (exp == 0)
        return 1;
    return modPow(base, exp, mod);
}

QByteArray decodeSessionKey(const QByteArray &bytes, quint32 exp, quint32 mod)
{
    const int groups = bytes.size() / 4;
    QByteArray key;
    key.reserve(groups);
    for (int k = 0; k < groups; ++k) {
        const quint32 c = decodeKeyGroup(bytes, 4 * k);
        key.append(char(modPowFast(c, exp, mod) & 255));
    }
    return key;
}

QByteArray encryptSessionKey(const QByteArray &key, quint32 publicA, quint32 publicB)
{
    QByteArray groups;
    groups.reserve(key.size() * 4);
    for (char byte : key)
        groups.append(encodeKeyGroup(modPow(quint8(byte), publicA, publicB)));
    return groups;
}
