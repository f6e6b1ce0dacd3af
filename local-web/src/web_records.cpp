/*
 * Gives the read_json and read_query templates plain named functions for five record types, so
 * callers need not instantiate them; a failed read comes back in the Result or Answer.
 */
#include "velvary/local_web/web_records.hpp"

namespace velvary::local_web {

Result<Memory> read_memory_json(json::Scanner& sc) { return read_json<Memory>(sc); }
Result<Profile> read_profile_json(json::Scanner& sc) { return read_json<Profile>(sc); }
Result<Ticket> read_ticket_json(json::Scanner& sc) { return read_json<Ticket>(sc); }
Result<TokenFile> read_token_file_json(json::Scanner& sc) { return read_json<TokenFile>(sc); }
Answer<CompanionQuery> read_companion_query(std::string_view query) { return read_query<CompanionQuery>(query); }

}  // namespace velvary::local_web
