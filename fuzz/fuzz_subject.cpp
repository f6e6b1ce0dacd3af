// Subjects: read from stored values, messages and requests; never fail to parse.
#include "fuzz_support.hpp"

#include "velvary/zorbin/binary.hpp"
#include "velvary/zorbin/subject.hpp"

using namespace velvary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    auto subject = zorbin::Subject::parse(text);
    (void)subject.to_canonical_string();
    (void)subject.path();
    (void)subject.with_server_url("https://zorbin.example");
    (void)zorbin::Subject::parse(text, std::string_view("https://zorbin.example"));
    (void)zorbin::did_subject_kind(text);
    (void)zorbin::commit_id_from_subject(text);
    // A subject the writer accepts reads back the same.
    if (zorbin::check_subject_reads_back(subject)) {
        auto back = zorbin::Subject::parse(subject.fmt());
        fuzz::check(back == subject && back.fmt() == subject.fmt(), "accepted subject changed", subject.fmt(),
                    back.fmt());
    }
    return 0;
}
