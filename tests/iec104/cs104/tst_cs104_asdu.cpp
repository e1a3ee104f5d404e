// ASDU building and checked decoding of the IEC 104 layer, without sockets.
#include "cs104.h"
#include "cs104_asdu.h"

#include <QtTest>

// Qt Test runs the private slots in declaration order and feeds each test from the slot of the
// same name ending in _data, once per row. Tests share no state: each builds its own handles and
// destroys them. A failed QVERIFY or QCOMPARE returns from the slot at once, so the checks that
// follow it can rely on what it proved.
class TestCs104Asdu : public QObject
{
    Q_OBJECT

private slots:
    void encoding_data();
    void encoding();
    void capacity_data();
    void capacity();
    void sequence();
    void mixedTypesRejected();
    void decodeCommands();
    void parse_data();
    void parse();
    void headerFields();
    void wrongKindAccessors();
    void timeTagged_data();
    void timeTagged();
    void cp56Time2aRefused_data();
    void cp56Time2aRefused();
};

namespace {

// Reaches through the handle to the wrapped cs104::Asdu, so the tests compare the octets that its
// encode() returns. The handle is dereferenced unchecked and must not be null.
QByteArray encoded(CS101_ASDU a)
{
    return a->asdu.encode();
}

} // namespace

void TestCs104Asdu::encoding_data()
{
    // The kind is the type identification as a number, which is also the first octet of the
    // expected hex. One double column carries on/off, scaled and float values; encoding() converts
    // it to suit the kind.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("ioa");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QByteArray>("hex");

    // Header octets: type 01, count 01, cause 03, originator 00, common address 1 as 01 00, low
    // octet first. The address 0x030201 likewise goes out as 01 02 03. A single point shares its
    // octet with the quality: 0x80 invalid plus 0x01 on gives 81.
    QTest::newRow("M_SP_NA_1 on invalid") << 1 << 0x030201 << 1.0 << 0x80
                                          << QByteArray("010103000100"
                                                        "010203"
                                                        "81");
    QTest::newRow("M_SP_NA_1 off good") << 1 << 7 << 0.0 << 0x00
                                        << QByteArray("010103000100"
                                                      "070000"
                                                      "00");
    // -2 is 0xFFFE in 16-bit two's complement, sent low octet first as fe ff. The quality has an
    // octet of its own here, so its 0x01 bit can't collide with the value as it would in a single
    // point.
    QTest::newRow("M_ME_NB_1 -2 overflow") << 11 << 10 << -2.0 << 0x01
                                           << QByteArray("0b0103000100"
                                                         "0a0000"
                                                         "feff"
                                                         "01");
    // Upper limits: 0xFFFFFF is the largest address three octets can hold, and 32767 (0x7FFF) the
    // largest signed 16-bit value.
    QTest::newRow("M_ME_NB_1 32767 blocked") << 11 << 0xFFFFFF << 32767.0 << 0x10
                                             << QByteArray("0b0103000100"
                                                           "ffffff"
                                                           "ff7f"
                                                           "10");
    // 1.5 is 0x3FC00000 as an IEEE 754 single, so the octets are 00 00 c0 3f.
    QTest::newRow("M_ME_NC_1 1.5") << 13 << 20 << 1.5 << 0x00
                                   << QByteArray("0d0103000100"
                                                 "140000"
                                                 "0000c03f"
                                                 "00");
    // -0.1 has no exact binary form; the nearest single is 0xBDCCCCCD, which fixes the rounding as
    // well as the octet order.
    QTest::newRow("M_ME_NC_1 -0.1 non-topical") << 13 << 0x10000 << -0.1 << 0x40
                                                << QByteArray("0d0103000100"
                                                              "000001"
                                                              "cdccccbd"
                                                              "40");
}

void TestCs104Asdu::encoding()
{
    QFETCH(int, kind);
    QFETCH(int, ioa);
    QFETCH(double, value);
    QFETCH(int, quality);
    QFETCH(QByteArray, hex);

    CS101_ASDU a = CS101_ASDU_create(nullptr, false, CS101_COT_SPONTANEOUS, 0, 1, false, false);
    InformationObject io = nullptr;
    if (kind == 1)
        io = SinglePointInformation_create(nullptr, ioa, value != 0, QualityDescriptor(quality));
    else if (kind == 11)
        io = MeasuredValueScaled_create(nullptr, ioa, int(value), QualityDescriptor(quality));
    else
        io = MeasuredValueShort_create(nullptr, ioa, float(value), QualityDescriptor(quality));
    QVERIFY(CS101_ASDU_addInformationObject(a, io));
    // toHex() yields lower-case digits, so the expected strings in the tables have to be lower
    // case too.
    QCOMPARE(encoded(a).toHex(), hex);
    QCOMPARE(int(CS101_ASDU_getTypeID(a)), kind);

    // And back: the element decodes to the same fields.
    InformationObject back = CS101_ASDU_getElement(a, 0);
    // The element comes back as an object of its own that the caller must destroy, separately from
    // both io and the ASDU.
    QVERIFY(back);
    QCOMPARE(InformationObject_getObjectAddress(back), ioa);
    if (kind == 1) {
        QCOMPARE(SinglePointInformation_getValue(back), value != 0);
        QCOMPARE(int(SinglePointInformation_getQuality(back)), quality);
    } else if (kind == 11) {
        QCOMPARE(MeasuredValueScaled_getValue(back), int(value));
        QCOMPARE(int(MeasuredValueScaled_getQuality(back)), quality);
    } else {
        // The expected value is narrowed to float just as it was at creation, since -0.1 as a
        // double is a different number from -0.1 as a float.
        QCOMPARE(MeasuredValueShort_getValue(back), float(value));
        QCOMPARE(int(MeasuredValueShort_getQuality(back)), quality);
    }
    // The only element has index 0, so one past the end and a negative index must both give null.
    QVERIFY(!CS101_ASDU_getElement(a, 1));
    QVERIFY(!CS101_ASDU_getElement(a, -1));
    InformationObject_destroy(back);
    // Reusing an object keeps the handle.
    QCOMPARE(SinglePointInformation_create(io, 5, true, 0), io);
    // The object takes on the type of the new create call even if it held a scaled or float value
    // before. As the handle is the same one, it is destroyed only once.
    QCOMPARE(InformationObject_getType(io), M_SP_NA_1);
    InformationObject_destroy(io);
    CS101_ASDU_destroy(a);
}

void TestCs104Asdu::capacity_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<int>("fits");

    // The division rounds down because an object is never split. 60 single points fill 6 + 60 * 4
    // = 246 octets, and a 61st would need 250.
    QTest::newRow("single points, 249") << 1 << 249 << 60;   // (249 - 6) / (3 + 1)
    QTest::newRow("scaled, 249") << 11 << 249 << 40;         // (249 - 6) / (3 + 3)
    QTest::newRow("floats, 249") << 13 << 249 << 30;         // (249 - 6) / (3 + 5)
    QTest::newRow("single points, 100") << 1 << 100 << 23;   // (100 - 6) / 4
    QTest::newRow("oversized parameter") << 1 << 1000 << 60; // capped at 249
}

void TestCs104Asdu::capacity()
{
    QFETCH(int, kind);
    QFETCH(int, maxSize);
    QFETCH(int, fits);

    // Declared before the ASDU and alive until after its destroy call, so the pointer handed to
    // create stays valid throughout.
    sCS101_AppLayerParameters params;
    params.maxSizeOfASDU = maxSize;
    CS101_ASDU a = CS101_ASDU_create(&params, false, CS101_COT_INTERROGATED_BY_STATION, 0, 1, false, false);
    int added = 0;
    // 200 is well above the largest expected count of 60, so the loop is meant to end on a refused
    // add and not on its own bound.
    for (int i = 0; i < 200; ++i) {
        InformationObject io = kind == 1    ? SinglePointInformation_create(nullptr, i, true, 0)
                               : kind == 11 ? MeasuredValueScaled_create(nullptr, i, i, 0)
                                            : MeasuredValueShort_create(nullptr, i, float(i), 0);
        // The result is kept because the object is destroyed before it is examined. Destroying it
        // right after the add also shows that the ASDU does not depend on the caller's object: the
        // contents are still encoded below.
        const bool ok = CS101_ASDU_addInformationObject(a, io);
        InformationObject_destroy(io);
        if (!ok)
            break;
        ++added;
    }
    QCOMPARE(added, fits);
    QCOMPARE(CS101_ASDU_getNumberOfElements(a), fits);
    // The limit covers the six header octets as well as the objects, and a larger configured size
    // does not raise it above 249.
    QVERIFY(encoded(a).size() <= std::min(maxSize, 249));
    CS101_ASDU_destroy(a);
}

void TestCs104Asdu::sequence()
{
    // With the sequence flag set, only the first object's address is sent; each later element is
    // taken to be one address higher.
    CS101_ASDU a = CS101_ASDU_create(nullptr, true, CS101_COT_INTERROGATED_BY_STATION, 0, 1, false, false);
    int added = 0;
    // There is no break here: the adds go on after the first refusal, which checks that refused
    // objects leave the count alone.
    for (int i = 0; i < 200; ++i) {
        InformationObject io = SinglePointInformation_create(nullptr, 100 + i, i % 2, 0);
        if (CS101_ASDU_addInformationObject(a, io))
            ++added;
        InformationObject_destroy(io);
    }
    // Size is not what stops this: 6 header octets, one 3-octet address and 127 one-octet elements
    // make 136, far below 249.
    QCOMPARE(added, 127); // the VSQ count is 7 bits
    // ff is the sequence bit 0x80 plus the count 127, 14 is cause 20, and 64 00 00 is the first
    // address, 100.
    QCOMPARE(encoded(a).left(9).toHex(), QByteArray("01ff14000100640000"));
    // The address of the last element is worked out, not stored: 100 + 126 = 226. Its value is off
    // because 126 % 2 is 0.
    InformationObject e = CS101_ASDU_getElement(a, 126);
    QCOMPARE(InformationObject_getObjectAddress(e), 226);
    QCOMPARE(SinglePointInformation_getValue(e), false);
    InformationObject_destroy(e);
    CS101_ASDU_destroy(a);

    CS101_ASDU b = CS101_ASDU_create(nullptr, true, CS101_COT_SPONTANEOUS, 0, 1, false, false);
    InformationObject first = SinglePointInformation_create(nullptr, 10, true, 0);
    InformationObject gap = SinglePointInformation_create(nullptr, 12, true, 0);
    QVERIFY(CS101_ASDU_addInformationObject(b, first));
    QVERIFY(!CS101_ASDU_addInformationObject(b, gap)); // addresses must follow
    // The refused object at address 12 must not be counted.
    QCOMPARE(CS101_ASDU_getNumberOfElements(b), 1);
    InformationObject_destroy(first);
    InformationObject_destroy(gap);
    CS101_ASDU_destroy(b);
}

// The header has one type identification for all objects, so the first object added fixes the type
// and another kind can't join it. Null arguments are refused with false.
void TestCs104Asdu::mixedTypesRejected()
{
    CS101_ASDU a = CS101_ASDU_create(nullptr, false, CS101_COT_SPONTANEOUS, 0, 1, false, false);
    InformationObject sp = SinglePointInformation_create(nullptr, 1, true, 0);
    InformationObject me = MeasuredValueScaled_create(nullptr, 2, 5, 0);
    QVERIFY(CS101_ASDU_addInformationObject(a, sp));
    QVERIFY(!CS101_ASDU_addInformationObject(a, me));
    QVERIFY(!CS101_ASDU_addInformationObject(a, nullptr));
    QVERIFY(!CS101_ASDU_addInformationObject(nullptr, sp));
    // Count 01 and a single object show that the refused adds left no octets behind.
    QCOMPARE(encoded(a).toHex(), QByteArray("010103000100010000"
                                            "01"));
    InformationObject_destroy(sp);
    InformationObject_destroy(me);
    CS101_ASDU_destroy(a);
}

void TestCs104Asdu::decodeCommands()
{
    // C_SC_NA_1, act, IOA 0x000305, SCO: select, QU 2, on.
    auto sc = cs104::Asdu::parse(QByteArray::fromHex("2d0106000100050300"
                                                     "89"));
    // Must come before the dereference below, since reading an empty optional is undefined.
    QVERIFY(sc);
    // Wraps the parsed ASDU in a local handle struct so that the C-style accessors can take its
    // address. It did not come from CS101_ASDU_create, so it gets no CS101_ASDU_destroy; the
    // elements taken from it still need destroying.
    sCS101_ASDU a{*sc};
    QCOMPARE(CS101_ASDU_getTypeID(&a), C_SC_NA_1);
    QCOMPARE(CS101_ASDU_getCOT(&a), CS101_COT_ACTIVATION);
    InformationObject io = CS101_ASDU_getElement(&a, 0);
    QCOMPARE(InformationObject_getObjectAddress(io), 0x305);
    QVERIFY(SingleCommand_getState(io));
    // 0x89 is 1000 1001 in binary: the top bit is select, the lowest is the state, and the five
    // bits between bit 2 and bit 6 hold QU, so (0x89 & 0x7c) >> 2 = 2.
    QCOMPARE(SingleCommand_getQU(io), 2);
    QVERIFY(SingleCommand_isSelect(io));
    InformationObject_destroy(io);

    // C_SE_NB_1, act, IOA 9, SVA -2 (fe ff), QOS execute, QL 1.
    auto se = cs104::Asdu::parse(QByteArray::fromHex("310106000100090000"
                                                     "feff01"));
    QVERIFY(se);
    sCS101_ASDU b{*se};
    io = CS101_ASDU_getElement(&b, 0);
    // The 16 bits 0xFFFE have to be sign-extended; read as unsigned they would give 65534.
    QCOMPARE(SetpointCommandScaled_getValue(io), -2);
    QCOMPARE(SetpointCommandScaled_getQL(io), 1);
    QVERIFY(!SetpointCommandScaled_isSelect(io));
    InformationObject_destroy(io);
}

void TestCs104Asdu::parse_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<bool>("ok");

    // For a known type the length must match exactly: 6 header octets, a 3-octet address and 1
    // octet of data make 10 here.
    QTest::newRow("interrogation") << QByteArray("640106000100000000"
                                                 "14")
                                   << true;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("header only, 5 octets") << QByteArray("6401060001") << false;
    QTest::newRow("type 0") << QByteArray("000106000100000000"
                                          "14")
                            << false;
    // The header is complete, yet a known type with no objects is refused.
    QTest::newRow("count 0, known type") << QByteArray("640006000100") << false;
    // Eight octets: the object address breaks off after two of its three.
    QTest::newRow("truncated object") << QByteArray("6401060001000000") << false;
    QTest::newRow("trailing octet") << QByteArray("640106000100000000"
                                                  "1400")
                                    << false;
    // Outside a sequence every object carries its own address: 6 + 2 * (3 + 1) = 14 octets.
    QTest::newRow("two single points") << QByteArray("010203000100"
                                                     "01000001"
                                                     "02000000")
                                       << true;
    // 83 is the sequence bit 0x80 plus count 3. One address serves all three elements: 6 + 3 + 3 =
    // 12 octets.
    QTest::newRow("sequence of 3") << QByteArray("018303000100"
                                                 "010000"
                                                 "010001")
                                   << true;
    QTest::newRow("sequence short") << QByteArray("018303000100"
                                                  "010000"
                                                  "0100")
                                    << false;
    // A read command consists of its address alone, so nothing may follow those three octets.
    QTest::newRow("read command") << QByteArray("660105000100"
                                                "010000")
                                  << true;
    // Type 200 has no known element size to check the length against, so even a body too short for
    // an address is accepted and kept as it is.
    QTest::newRow("unknown type, any body") << QByteArray("c80106000100"
                                                          "0102")
                                            << true;
    // 6 + 244 = 250 octets, one above the limit. The unknown type rules out an object length check
    // as the reason for the refusal.
    QTest::newRow("oversized 250") << (QByteArray("c80106000100") + QByteArray(244 * 2, '0')) << false;
}

void TestCs104Asdu::parse()
{
    QFETCH(QByteArray, hex);
    QFETCH(bool, ok);
    const auto a = cs104::Asdu::parse(QByteArray::fromHex(hex));
    // The optional converts to bool only explicitly, and QCOMPARE needs both sides to have the
    // same type.
    QCOMPARE(bool(a), ok);
    if (a)
        QCOMPARE(a->encode().toHex(), hex); // re-encodes to the same octets
}

void TestCs104Asdu::headerFields()
{
    sCS101_AppLayerParameters params;
    CS101_ASDU a = CS101_ASDU_create(&params, false, CS101_COT_ACTIVATION, 0x21, 0xBEEF, true, true);
    InformationObject io = SinglePointInformation_create(nullptr, 1, true, 0);
    // The header checks need an object in place, because type and count come from the objects
    // added.
    CS101_ASDU_addInformationObject(a, io);
    InformationObject_destroy(io);
    // The cause octet packs two flags above a 6-bit cause: 0x80 test + 0x40 negative + 6 = c6. The
    // common address 0xBEEF follows the originator 21, low octet first.
    QCOMPARE(encoded(a).left(6).toHex(), QByteArray("0101c621efbe")); // T, P/N, cause 6
    // Only the low six bits may change: cause 47 is 0x2f, and with both flags kept the octet
    // becomes 0xef.
    CS101_ASDU_setCOT(a, CS101_COT_UNKNOWN_IOA);
    QCOMPARE(encoded(a).left(6).toHex(), QByteArray("0101ef21efbe")); // bits kept
    // The getter has to mask the flags off again: 0xef & 0x3f = 47.
    QCOMPARE(CS101_ASDU_getCOT(a), CS101_COT_UNKNOWN_IOA);
    QVERIFY(CS101_ASDU_isNegative(a));
    QVERIFY(CS101_ASDU_isTest(a));
    QCOMPARE(CS101_ASDU_getCA(a), 0xBEEF);
    QCOMPARE(CS101_ASDU_getOA(a), 0x21);
    CS101_ASDU_destroy(a);
}

void TestCs104Asdu::wrongKindAccessors()
{
    InformationObject sp = SinglePointInformation_create(nullptr, 3, true, 0);
    // The point was created as on, so a false result shows that the accessor checks the kind and
    // does not just read the stored value.
    QVERIFY(!SingleCommand_getState(sp));
    QCOMPARE(SetpointCommandScaled_getValue(sp), 0);
    QCOMPARE(MeasuredValueShort_getValue(sp), 0.0f);
    InformationObject_destroy(sp);
    QVERIFY(!SingleCommand_getState(nullptr));
    QCOMPARE(InformationObject_getObjectAddress(nullptr), 0);
    // Destroying null must do nothing. There is no result to compare, so the test passes by
    // getting through these calls.
    InformationObject_destroy(nullptr);
    CS101_ASDU_destroy(nullptr);
}

// Supplies main() with a QCoreApplication, so no display is needed. The tests defined further down
// are run as well, since they are declared in the class.
QTEST_GUILESS_MAIN(TestCs104Asdu)
// 2026-12-16 00:47:12.345 UTC (a Wednesday) and 2031-02-28 23:59:59.999 UTC
// (a Friday), with their CP56Time2a octets worked out by hand.
static const qint64 kTimeA = 1797382032345;
// Octets of kTimeA: 39 30 is 0x3039 = 12345 ms, seconds included; 2f is minute 47; 00 is the hour;
// 70 is weekday 3 in the top three bits over day 16; 0c is month 12; 1a is year 26 within the
// century.
static const char *const kTimeAHex = "39302f00700c1a";
// Milliseconds since 1970 in UTC. This time sits on the upper edge of its minute, hour, day and
// month, where an error of one would carry into the next field.
static const qint64 kTimeB = 1930089599999;
// 5f ea is 0xEA5F = 59999 ms, 3b is minute 59, 17 is hour 23, and bc is weekday 5 (0xa0) plus day
// 28 (0x1c).
static const char *const kTimeBHex = "5fea3b17bc021f";

void TestCs104Asdu::timeTagged_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("ioa");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("quality");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QByteArray>("hex");

    // The seven time octets come after the value and quality, which are laid out as in the untimed
    // type.
    QTest::newRow("M_SP_TB_1 on") << 30 << 5 << 1.0 << 0x00 << kTimeA
                                  << QByteArray("1e0103000100"
                                                "050000"
                                                "01") +
                                         kTimeAHex;
    QTest::newRow("M_SP_TB_1 off invalid") << 30 << 0x010203 << 0.0 << 0x80 << kTimeB
                                           << QByteArray("1e0103000100"
                                                         "030201"
                                                         "80") +
                                                  kTimeBHex;
    QTest::newRow("M_ME_TE_1 -2 overflow") << 35 << 6 << -2.0 << 0x01 << kTimeB
                                           << QByteArray("230103000100"
                                                         "060000"
                                                         "feff01") +
                                                  kTimeBHex;
    QTest::newRow("M_ME_TF_1 1.5") << 36 << 7 << 1.5 << 0x00 << kTimeA
                                   << QByteArray("240103000100"
                                                 "070000"
                                                 "0000c03f00") +
                                          kTimeAHex;
    // The clock command has no value or quality, so its time directly follows the address and the
    // two zero columns go unused.
    QTest::newRow("C_CS_NA_1") << 103 << 0 << 0.0 << 0 << kTimeB << QByteArray("670103000100000000") + kTimeBHex;
}

void TestCs104Asdu::timeTagged()
{
    QFETCH(int, kind);
    QFETCH(int, ioa);
    QFETCH(double, value);
    QFETCH(int, quality);
    QFETCH(qint64, time);
    QFETCH(QByteArray, hex);

    CS101_ASDU a = CS101_ASDU_create(nullptr, false, CS101_COT_SPONTANEOUS, 0, 1, false, false);
    const QualityDescriptor q = QualityDescriptor(quality);
    InformationObject io = nullptr;
    if (kind == 30)
        io = SinglePointWithCP56Time2a_create(nullptr, ioa, value != 0, q, uint64_t(time));
    else if (kind == 35)
        io = MeasuredValueScaledWithCP56Time2a_create(nullptr, ioa, int(value), q, uint64_t(time));
    else if (kind == 36)
        io = MeasuredValueShortWithCP56Time2a_create(nullptr, ioa, float(value), q, uint64_t(time));
    else
        io = ClockSynchronizationCommand_create(nullptr, ioa, uint64_t(time));
    QVERIFY(CS101_ASDU_addInformationObject(a, io));
    QCOMPARE(encoded(a).toHex(), hex);

    // Decoded again through a parse, as a received ASDU would be.
    const std::optional<cs104::Asdu> parsed = cs104::Asdu::parse(encoded(a));
    // Checked before the dereference below.
    QVERIFY(parsed);
    sCS101_ASDU received{*parsed};
    InformationObject back = CS101_ASDU_getElement(&received, 0);
    QVERIFY(back);
    uint64_t backTime = 0;
    // The return value says whether the time could be read; the time itself arrives through the
    // pointer.
    QVERIFY(InformationObject_getTimestamp(back, &backTime));
    // Equality to the millisecond shows that the year's century and the UTC base are restored,
    // neither of which is spelled out in the octets.
    QCOMPARE(qint64(backTime), time);
    QCOMPARE(InformationObject_getObjectAddress(back), ioa);
    // The accessors of the untimed types also serve the time-tagged ones. Kind 103 matches no
    // branch, as it has only a time to compare.
    if (kind == 30) {
        QCOMPARE(SinglePointInformation_getValue(back), value != 0);
        QCOMPARE(int(SinglePointInformation_getQuality(back)), quality);
    } else if (kind == 35) {
        QCOMPARE(MeasuredValueScaled_getValue(back), int(value));
        QCOMPARE(int(MeasuredValueScaled_getQuality(back)), quality);
    } else if (kind == 36) {
        QCOMPARE(MeasuredValueShort_getValue(back), float(value));
        QCOMPARE(int(MeasuredValueShort_getQuality(back)), quality);
    }
    InformationObject_destroy(back);
    InformationObject_destroy(io);
    CS101_ASDU_destroy(a);
}

void TestCs104Asdu::cp56Time2aRefused_data()
{
    QTest::addColumn<QByteArray>("time");
    // The first five rows alter one octet of kTimeAHex each. Here the minute octet 2f gains the
    // top bit: 0x2f + 0x80 = af.
    QTest::newRow("invalid bit") << QByteArray("3930af00700c1a");
    // 60 ea is 0xEA60 = 60000, one above the last valid millisecond of a minute.
    QTest::newRow("ms 60000") << QByteArray("60ea2f00700c1a");
    QTest::newRow("minute 60") << QByteArray("39303c00700c1a");
    QTest::newRow("hour 24") << QByteArray("39302f18700c1a");
    QTest::newRow("month 13") << QByteArray("39302f00700d1a");
    // Day 30 (1e) is within the general range of days, so only a check against the length of the
    // month can refuse it.
    QTest::newRow("30 February") << QByteArray("39302f001e021a");
    QTest::newRow("day 0") << QByteArray("39302f0000021a");
}

void TestCs104Asdu::cp56Time2aRefused()
{
    QFETCH(QByteArray, time);
    const std::optional<cs104::Asdu> parsed = cs104::Asdu::parse(QByteArray::fromHex("670106000100000000" + time));
    // Parsing succeeds even with a bad time: it checks the structure and length, while the time is
    // judged when it is read.
    QVERIFY(parsed);
    sCS101_ASDU received{*parsed};
    InformationObject io = CS101_ASDU_getElement(&received, 0);
    QVERIFY(io);
    uint64_t t = 0;
    // The element exists, but its time is reported as unreadable and no substitute date is
    // offered.
    QVERIFY(!InformationObject_getTimestamp(io, &t));
    InformationObject_destroy(io);
    // A time without the fault reads.
    const std::optional<cs104::Asdu> good =
        cs104::Asdu::parse(QByteArray::fromHex(QByteArray("670106000100000000") + kTimeAHex));
    sCS101_ASDU goodAsdu{*good};
    io = CS101_ASDU_getElement(&goodAsdu, 0);
    // The header and address are the same as in the refused case, so the refusal above can only
    // have come from the time octets.
    QVERIFY(InformationObject_getTimestamp(io, &t));
    QCOMPARE(qint64(t), kTimeA);
    InformationObject_destroy(io);
}

#include "tst_cs104_asdu.moc"
