/*
 * Converts saved records to and from JSON text. Writers append to the caller's string through
 * write_record, while readers pass skip_unknown_at_any_depth as their policy for unknown fields.
 * Resume also has whole-text helpers built on the same record code.
 */
#include "velvary/protocol/records/saved.hpp"

#include "velvary/protocol/text_reader.hpp"

namespace velvary::protocol {

void SavedPlayerData::write_json(std::string& out) const { write_record(out, *this); }

Result<SavedPlayerData> SavedPlayerData::read_json(json::Scanner& sc) {
    return read_record_text<SavedPlayerData>(sc, skip_unknown_at_any_depth);
}

void PartyCarry::write_json(std::string& out) const { write_record(out, *this); }

Result<PartyCarry> PartyCarry::read_json(json::Scanner& sc) {
    return read_record_text<PartyCarry>(sc, skip_unknown_at_any_depth);
}

std::optional<std::size_t> visit_party_carry_field(std::string_view key) {
    const std::size_t pos = RecordReader<PartyCarry>::match(key);
    // The matcher reports an unmatched key as a sentinel position, which must become nullopt
    // before a caller can use the result as an index.
    if (pos == RecordReader<PartyCarry>::skip) return std::nullopt;
    return pos;
}

void Resume::write_json(std::string& out) const { write_record(out, *this); }

Result<Resume> Resume::read_json(json::Scanner& sc) {
    return read_record_text<Resume>(sc, skip_unknown_at_any_depth);
}

Result<Resume> read_resume_text(std::string_view text) {
    return from_json_text<Resume>(text, {}, skip_unknown_at_any_depth);
}

std::string write_resume_text(const Resume& resume) {
    std::string out;
    resume.write_json(out);
    return out;
}

}  // namespace velvary::protocol
