// Decodes arbitrary bytes as a SignalReply body and checks the round trip.
#include "fuzz_msg_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zumar::fuzz::roundtrip<zumar::SignalReply>(data, size);
}
