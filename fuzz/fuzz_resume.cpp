// The resume file the daemon reads back after a restart.
#include "fuzz_support.hpp"

#include "velvary/protocol/records/saved.hpp"

using namespace velvary;

// Reads the input as a resume record, then writes and reads it once more, comparing both texts and
// records.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto resume = protocol::read_resume_text(fuzz::as_text(data, size));
    if (!resume) return 0;
    std::string text = protocol::write_resume_text(*resume);
    auto again = protocol::read_resume_text(text);
    if (!again) fuzz::fail("written resume file does not read back", text, again.error().text());
    std::string text2 = protocol::write_resume_text(*again);
    // Compares the two written texts, not the input, which may be spelled differently from the
    // writer's form.
    fuzz::check(text == text2, "resume text changed on a round trip", text, text2);
    fuzz::check(*again == *resume, "resume record changed on a round trip", text, text2);
    return 0;
}
