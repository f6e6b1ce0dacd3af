/*
 * Creates Ed25519 agents, turns them into portable secrets and back, and signs and verifies
 * messages with their keys. Key text goes through the lenient Base64 decoder, is checked for 32
 * bytes and becomes an OpenSSL key, from which the public half is derived. A secret is URL Base64
 * over a small JSON object, and the two file functions at the end store and load that text.
 * Failures travel back as Result, except that verify_message answers only true or false and
 * generate aborts. The one lasting state is a short per-thread list of public keys already found
 * to decode.
 */
#include "velvary/zorbin/agent.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/bn.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velvary/platform/private_file.hpp"
#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/json_forms.hpp"
#include "velvary/protocol/random.hpp"
#include "velvary/zorbin/json_records.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/utils.hpp"

namespace velvary::zorbin {

namespace {

// Deleter for unique_ptr, so the early error returns below release the key without any cleanup
// code.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Gives the raw 32-byte public half, or an empty Bytes when OpenSSL refuses or reports another
// length. len goes in as the buffer's capacity and comes back as the number of bytes written.
Bytes public_key_of(EVP_PKEY* key) {
    Bytes out(32);
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != 32) return {};
    return out;
}

// The seed is the raw Ed25519 private key; OpenSSL works out the public half from it. The pointer
// is null on failure, so callers test it before use, after having checked the 32-byte length
// themselves.
Pkey private_pkey(const Bytes& seed) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

// Checks the Base64 only. The length is left to the callers, each of which demands 32 bytes right
// afterwards.
Result<Bytes> decode_private_key(std::string_view private_key) {
    auto seed = decode_base64_lenient(private_key);
    // The decoder's own text names the offending character and where it
    // stands, which would put part of the key into a log.
    if (!seed) return fail("Failed decoding private key: Invalid key. Not valid Base64.");
    return seed;
}

// Encodes the random seed and hands it to new_from_private_key, so a generated agent is built by
// the same path as an imported one. The return type cannot carry an error, hence the abort when
// that path fails.
Agent Agent::generate(std::optional<std::string> name) {
    Bytes seed(32);
    protocol::fill_random(seed);
    auto agent = new_from_private_key(std::move(name), encode_base64_url(seed));
    if (!agent) {
        std::fputs("could not derive an Ed25519 key pair\n", stderr);
        std::abort();
    }
    return std::move(*agent);
}

// Derives the public key from the seed and builds the subject from it, so key, public key and
// subject belong together. created_at is the moment of this call, not the age of the key.
Result<Agent> Agent::new_from_private_key(std::optional<std::string> name, std::string_view private_key) {
    auto seed = decode_private_key(private_key);
    if (!seed) return std::unexpected(seed.error());
    if (seed->size() != 32) return fail("Ed25519 private key must be 32 bytes");
    Pkey key = private_pkey(*seed);
    if (!key) return fail("Ed25519 private key must be 32 bytes");
    Bytes public_bytes = public_key_of(key.get());
    Agent agent;
    agent.public_key = encode_base64_url(public_bytes);
    // Encoded again from the bytes instead of copied from the argument: a key given with the other
    // alphabet or with padding is stored in the same spelling as any other.
    agent.private_key = encode_base64_url(*seed);
    agent.subject = Subject::parse("zorbin:agent:" + agent.public_key);
    agent.name = std::move(name);
    agent.created_at = now_millis();
    return agent;
}

// Builds the resource property by property and stops at the first one that is refused. The private
// key is not among the properties, so the result describes the agent without carrying its secret.
Result<Resource> Agent::to_resource() const {
    Resource r(subject.fmt());
    if (auto s = r.set_class(class_url("Agent")); !s) return std::unexpected(s.error());
    r.set_subject(subject.fmt());
    if (name) {
        if (auto s = r.set(property_url("name"), Value::string(*name)); !s) return std::unexpected(s.error());
    }
    if (auto s = r.set(property_url("publicKey"), Value::string(public_key)); !s) return std::unexpected(s.error());
    if (auto s = r.push(property_url("read"), Subject::parse(ontology_url("/agents/publicAgent")), true); !s) {
        return std::unexpected(s.error());
    }
    if (auto s = r.set(property_url("createdAt"), Value::timestamp(created_at)); !s) return std::unexpected(s.error());
    // The drive is recorded twice, as an entry of the drives list and as the single personalDrive.
    // An agent without a drive gets neither property.
    if (drive) {
        if (auto s = r.push(property_url("drives"), *drive, true); !s) return std::unexpected(s.error());
        if (auto s = r.set(property_url("personalDrive"), Value::zorbin_url(*drive)); !s) {
            return std::unexpected(s.error());
        }
    }
    return r;
}

// Rewrites older agent subjects to the zorbin:agent: form and returns anything else unchanged.
// Both internal:/agents/K and internal:sub:/agents/K become zorbin:agent:K, as does a web address
// whose path is /agents/K; the host plays no part. Text after /agents/ is taken over as it stands.
std::string normalize_agent_subject(std::string_view subject) {
    const auto under_agents = [](std::string_view path) -> std::optional<std::string> {
        constexpr std::string_view agents = "/agents/";
        // The size test keeps a bare /agents/ with nothing behind it from turning into a subject
        // with an empty key.
        if (path.starts_with(agents) && path.size() > agents.size()) {
            return "zorbin:agent:" + std::string(path.substr(agents.size()));
        }
        return std::nullopt;
    };
    if (subject.starts_with("internal:")) {
        std::string_view rest = subject.substr(9);
        // Drops a name in front of the path but keeps the slash: in sub:/agents/K the match is at
        // 3, and the text from 4 on is /agents/K.
        if (std::size_t at = rest.find(":/"); at != std::string_view::npos) rest = rest.substr(at + 1);
        if (auto rewritten = under_agents(rest)) return *rewritten;
    } else if (subject.starts_with("http://") || subject.starts_with("https://")) {
        // Starting behind the two slashes of the scheme makes the next slash found the first one
        // of the path.
        std::size_t start = subject.find("//") + 2;
        if (std::size_t slash = subject.find('/', start); slash != std::string_view::npos) {
            if (auto rewritten = under_agents(subject.substr(slash))) return *rewritten;
        }
    }
    return std::string(subject);
}

// Yields a key only for subjects that normalize_agent_subject really changes; one already in the
// current form gives nullopt. The key is copied into its own string because rewritten ends with
// this call.
std::optional<std::string> legacy_agent_key(std::string_view subject) {
    std::string rewritten = normalize_agent_subject(subject);
    if (rewritten == subject) return std::nullopt;
    auto key = agent_key_from_subject(rewritten);
    if (!key) return std::nullopt;
    return std::string(*key);
}

// Equal text is enough. Otherwise the decoded bytes decide, so the two Base64 alphabets and
// missing padding make no difference. Keys that do not decode match only when their text is
// identical.
bool same_key(std::string_view a, std::string_view b) {
    if (a == b) return true;
    auto x = decode_base64_lenient(a);
    auto y = decode_base64_lenient(b);
    return x && y && *x == *y;
}

// Compares by key when both subjects contain one, and by plain text otherwise. Older subject forms
// are not rewritten here; a caller holding one has normalize_agent_subject for that.
bool same_agent(std::string_view a, std::string_view b) {
    auto x = agent_key_from_subject(a);
    auto y = agent_key_from_subject(b);
    if (x && y) return same_key(*x, *y);
    return a == b;
}

// Reverses to_secret: Base64, then JSON, then the seed. The public key is derived from the seed,
// while the subject comes from the secret itself and is brought to the current form. The private
// key text is kept as written there, and created_at is the time of loading, since a secret holds
// no creation time.
Result<Agent> Agent::from_secret(std::string_view secret) {
    auto bytes = decode_base64_lenient(secret);
    // The decoder's own text names characters of the secret.
    if (!bytes) return fail("Invalid key. Not valid Base64.");
    auto decoded = parse_decoded_secret_json(*bytes);
    if (!decoded) return std::unexpected(ZorbinError::from_json_error(decoded.error()));
    auto seed = decode_private_key(decoded->private_key);
    if (!seed) return std::unexpected(seed.error());
    if (seed->size() != 32) return fail("Ed25519 private key must be 32 bytes");
    Pkey key = private_pkey(*seed);
    if (!key) return fail("Ed25519 private key must be 32 bytes");
    Agent agent;
    agent.subject = Subject::parse(normalize_agent_subject(decoded->subject.fmt()));
    agent.public_key = encode_base64_url(public_key_of(key.get()));
    agent.private_key = decoded->private_key;
    agent.drive = decoded->initial_drive;
    agent.created_at = now_millis();
    return agent;
}

// Writes the privateKey and subject fields, plus initial_drive when there is a drive, and encodes
// the object as URL Base64. The name is not included, so it is lost on a round trip through
// from_secret.
Result<std::string> Agent::to_secret() const {
    if (!private_key) return fail("No private key on agent");
    std::string json;
    json.reserve(128);
    json += '{';
    JsonFields fields{json};
    fields.key("privateKey");
    // The value is appended straight to the string that fields also writes to, so it has to follow
    // its key call immediately.
    json::write_escaped_json_string(json, *private_key);
    write_subject_field(fields, "subject", subject);
    if (drive) write_subject_field(fields, "initial_drive", *drive);
    json += '}';
    return encode_base64_url(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// Refuses to sign unless the given public key is the one derived from the private key; otherwise
// the caller would publish a signature that does not verify under the key it names. The comparison
// is on bytes, so the spelling of the public key does not matter.
Result<std::string> sign_message(std::string_view message, std::string_view private_key, std::string_view public_key) {
    log_event(spdlog::level::trace, "zorbin_lib::commit", "sign_message");
    auto seed = decode_private_key(private_key);
    if (!seed) return std::unexpected(seed.error());
    auto given_public = decode_base64_lenient(public_key);
    if (!given_public) {
        return fail(fmt::format("Failed decoding public key {}: {}", public_key, given_public.error().message));
    }
    if (seed->size() != 32) return fail("Ed25519 private key must be 32 bytes");
    Pkey key = private_pkey(*seed);
    if (!key) return fail("Ed25519 private key must be 32 bytes");
    if (public_key_of(key.get()) != *given_public) return fail("Public key does not match private key");
    MdCtx ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> signature{};
    std::size_t len = signature.size();
    // Ed25519 hashes the message itself, so no digest is named, and OpenSSL takes the whole
    // message in one call for it instead of in pieces.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        return fail("Ed25519 signing failed");
    }
    return encode_base64_url(signature);
}

// Every failure, from bad Base64 to a wrong length to an OpenSSL error, gives the same false as a
// signature that does not match. Callers needing the reason must check the inputs separately.
bool verify_message(std::string_view message, std::string_view signature, std::string_view public_key) {
    auto sig = decode_base64_lenient(signature);
    auto pub = decode_base64_lenient(public_key);
    if (!sig || !pub || sig->size() != 64 || pub->size() != 32) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub->data(), pub->size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace velvary::zorbin

namespace velvary::zorbin {

// Returns the private key first and the public key second, both encoded from bytes, so the first
// may be spelled differently from the argument.
Result<std::pair<std::string, std::string>> derive_key_pair(std::string_view private_key) {
    auto seed = decode_base64_lenient(private_key);
    if (!seed) return std::unexpected(seed.error());
    if (seed->size() != 32) return fail("Ed25519 private key must be 32 bytes");
    Pkey key = private_pkey(*seed);
    if (!key) return fail("Ed25519 private key must be 32 bytes");
    return std::pair{encode_base64_url(*seed), encode_base64_url(public_key_of(key.get()))};
}

// Tests Base64 and length only. Whether the 32 bytes stand for a curve point is the question
// check_ed25519_point answers.
Result<void> check_public_key(std::string_view public_key) {
    auto bytes = decode_base64_lenient(public_key);
    if (!bytes) return fail("Invalid public key. Not valid Base64. " + bytes.error().message);
    if (bytes->size() != 32) {
        return fail(fmt::format("Invalid public key, should be 32 bytes long instead of {}. Key: {}", bytes->size(),
                                public_key));
    }
    return {};
}

// The key text goes into the subject exactly as given, without re-encoding. No private key is set,
// so to_secret on such an agent reports an error.
Result<Agent> Agent::from_public_key(std::string_view public_key) {
    if (auto checked = check_public_key(public_key); !checked) return std::unexpected(checked.error());
    Agent agent;
    agent.subject = Subject::parse("zorbin:agent:" + std::string(public_key));
    agent.public_key = std::string(public_key);
    agent.created_at = now_millis();
    return agent;
}

// Signs raw bytes without asking for a public key, so unlike sign_message it cannot notice that
// the caller holds the wrong pair.
Result<std::string> sign_with_base64_key(std::span<const std::uint8_t> message, std::string_view private_key) {
    auto seed = decode_base64_lenient(private_key);
    if (!seed) return std::unexpected(seed.error());
    if (seed->size() != 32) return fail("Ed25519 private key must be 32 bytes");
    Pkey key = private_pkey(*seed);
    if (!key) return fail("Ed25519 private key must be 32 bytes");
    MdCtx ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> signature{};
    std::size_t len = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &len, message.data(), message.size()) != 1) {
        return fail("Ed25519 signing failed");
    }
    return encode_base64_url(signature);
}

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Ed25519 stores its numbers with the lowest byte first, the reverse of OpenSSL's usual order.
// Null means the allocation failed.
Bn bn_from_le(std::span<const std::uint8_t> bytes) { return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)); }

}  // namespace

Result<void> check_ed25519_point(std::span<const std::uint8_t> key) {
    // A compressed point is y with the sign of x in the top bit; it decodes
    // when (y² - 1) / (d·y² + 1) has a square root modulo p = 2^255 - 19.
    if (key.size() != 32) return fail("signature error: Cannot decompress Edwards point");
    // Commits come from few signers; a key that decoded once decodes again,
    // so the last few are remembered instead of doing the field arithmetic
    // on every commit.
    thread_local std::array<std::array<std::uint8_t, 32>, 8> decoded{};
    // A ring of eight per thread, which needs no lock. The ninth accepted key goes into slot 0
    // again and replaces the oldest, while decoded_count stays at 8. Slots from decoded_count on
    // are still unfilled and must not be compared.
    thread_local std::size_t decoded_count = 0, next_slot = 0;
    for (std::size_t i = 0; i < decoded_count; ++i) {
        if (std::equal(key.begin(), key.end(), decoded[i].begin())) return {};
    }
    auto remember = [&] {
        std::copy(key.begin(), key.end(), decoded[next_slot].begin());
        next_slot = (next_slot + 1) % decoded.size();
        decoded_count = std::min(decoded_count + 1, decoded.size());
    };
    std::array<std::uint8_t, 32> y_bytes{};
    std::copy(key.begin(), key.end(), y_bytes.begin());
    // The sign of x does not affect whether a root exists, so it is cleared to leave plain y. The
    // list above still holds the full key, sign bit included.
    y_bytes[31] &= 0x7f;
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn p(BN_new()), d(BN_new()), y = bn_from_le(y_bytes), y2(BN_new()), u(BN_new()), v(BN_new()), t(BN_new()),
        e(BN_new()), one(BN_new());
    if (!ctx || !p || !d || !y || !y2 || !u || !v || !t || !e || !one) return fail("signature error: out of memory");
    // The chain stops at the first failing step. It builds p and d, then u = y² - 1 and v = 1 /
    // (d·y² + 1), and leaves u·v in t for the square test. For y = 1, u is 0, so t stays 0 and the
    // point is accepted.
    bool ok = BN_set_word(one.get(), 1) && BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), 19) &&
              // d = -121665 / 121666 mod p
              BN_set_word(t.get(), 121666) && BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get()) &&
              BN_set_word(d.get(), 121665) && BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) &&
              BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()) &&
              BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) &&
              BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) &&
              BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get()) &&
              BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) &&
              BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) &&
              BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) &&
              BN_mod_mul(t.get(), u.get(), v.get(), p.get(), ctx.get()) &&
              // Euler's criterion: t^((p-1)/2) is 1 for a square, 0 for zero.
              BN_sub(e.get(), p.get(), one.get()) && BN_rshift1(e.get(), e.get()) &&
              BN_mod_exp(t.get(), t.get(), e.get(), p.get(), ctx.get());
    if (!ok) return fail("signature error: Cannot decompress Edwards point");
    // A non-square ends up as p - 1 here, which is neither 0 nor 1.
    if (!BN_is_zero(t.get()) && !BN_is_one(t.get())) return fail("signature error: Cannot decompress Edwards point");
    // Reached only by keys that passed, so the early return for a listed key never lets a refused
    // one through.
    remember();
    return {};
}

// Stores the output of to_secret, so an agent without a private key fails before any file is
// touched. The step named in the error selects the wording of the message.
Result<void> write_agent_secret_file(const std::string& path, const Agent& agent) {
    auto secret = agent.to_secret();
    if (!secret) return std::unexpected(secret.error());
    // A private temporary name of its own, linked into place: the file appears
    // whole or not at all, and an existing one is never replaced.
    const platform::TemporaryName temporary{fmt::format("{}.tmp-{}-{}", path, ::getpid(), random_string(8)), true};
    auto written = platform::create_owner_only_file(path, *secret, temporary);
    if (written) return {};
    const auto& error = written.error();
    // Only the link step meets an existing target, so this pair of conditions means the secret
    // file was there already and gets its own message.
    if (error.step == "link" && error.code == std::errc::file_exists) {
        return fail(fmt::format("The agent secret file {} already exists", path));
    }
    std::string_view what = "write";
    if (error.step == "chmod") what = "protect";
    if (error.step == "create" || error.step == "link") what = "create";
    return fail(fmt::format("Could not {} the agent secret file {}: {}", what, path, error.code.message()));
}

// O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. Trailing
// spaces and line ends are removed before decoding, so a file saved with a final newline still
// loads.
Result<Agent> read_agent_secret_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(fmt::format("Could not open the agent secret file {}: {}", path, std::strerror(errno)));
    std::string text;
    char buffer[1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, so the read error is saved first.
            const int err = errno;
            ::close(fd);
            return fail(fmt::format("Could not read the agent secret file {}: {}", path, std::strerror(err)));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // A secret is a few hundred bytes; anything far larger is not one.
        if (text.size() > 64 * 1024) {
            ::close(fd);
            return fail(fmt::format("The agent secret file {} is too large", path));
        }
    }
    ::close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return Agent::from_secret(text);
}

}  // namespace velvary::zorbin
