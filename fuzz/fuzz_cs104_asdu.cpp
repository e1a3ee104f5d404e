// The IEC 104 layer's checked ASDU decoding. Properties: an accepted ASDU
// encodes back to the same octets; for a type of known layout, rebuilding it
// from its decoded elements gives the same octets again; the field accessors
// of every element stay within the element.
#include "cs104.h"
#include "cs104_asdu.h"
#include "fuzzcommon.h"

using cs104::Asdu;
using cs104::InfoObject;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const std::optional<Asdu> parsed = Asdu::parse(bytes);
    if (!parsed)
        return 0;
    FUZZ_CHECK(parsed->encode() == bytes);
    FUZZ_CHECK(parsed->count() >= 0 && parsed->count() <= cs104::kMaxObjectCount);

    const int es = cs104::elementSize(parsed->typeId());
    if (es < 0) {
        FUZZ_CHECK(!parsed->element(0));
        return 0;
    }
    sCS101_AppLayerParameters parameters;
    Asdu rebuilt(&parameters, parsed->isSequence(), parsed->cause(), parsed->oa(), parsed->ca(), parsed->isTest(),
                 parsed->isNegative());
    for (int i = 0; i < parsed->count(); ++i) {
        const std::optional<InfoObject> io = parsed->element(i);
        FUZZ_CHECK(io.has_value());
        FUZZ_CHECK(io->type() == parsed->typeId());
        FUZZ_CHECK(io->element().size() == es);
        FUZZ_CHECK(io->ioa() >= 0 && io->ioa() <= cs104::kMaxIoa);
        // The accessors read only their own element.
        (void)io->singlePointValue();
        (void)io->scaledValue();
        (void)io->shortValue();
        (void)io->quality();
        (void)io->commandState();
        (void)io->commandQu();
        (void)io->isSelect();
        (void)io->setpointQl();
        FUZZ_CHECK(rebuilt.add(*io));
    }
    FUZZ_CHECK(!parsed->element(parsed->count()));
    FUZZ_CHECK(!parsed->element(-1));
    FUZZ_CHECK(rebuilt.encode() == bytes);
    const std::optional<Asdu> again = Asdu::parse(rebuilt.encode());
    FUZZ_CHECK(again && again->encode() == bytes);
    return 0;
}
