#include "velvary/zorbin/agent.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "velvary/zorbin/base64.hpp"
#include "velvary/zorbin/json_records.hpp"
#include "velvary/zorbin/log.hpp"
#include "velvary/zorbin/resource.hpp"
#include "velvary/zorbin/utils.hpp"

namespace velvary::zorbin {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Bytes public_key_of(EVP_PKEY* key) {
    Bytes out(32);
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != 32) return {};
    return out;
}

Pkey private_pkey(const Bytes& seed) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

Result<Bytes> decode_private_key(std::string_view private_key) {
    auto seed = decode_base64_lenient(private_key);
    // The decoder's own text names the offending character and where it
    // stands, which would put part of the key into a log.
    if (!seed) return fail("Failed decoding private key: Invalid key. Not valid Base64.");
    return seed;
}

Agent Agent::generate(std::optional<std::string> name) {
    Bytes seed(32);
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
        std::fputs("the system's random source failed\n", stderr);
        std::abort();
    }
    auto agent = new_from_private_key(std::move(name), encode_base64_url(seed));
    if (!agent) {
        std::fputs("could not derive an Ed25519 key pair\n", stderr);
        std::abort();
    }
    return std::move(*agent);
}

Result<Agent> Agent::new_from_private_key(std::optional<std::string> name, std::string_view private_key) {
    auto seed = decode_private_key(private_key);
    if (!seed) return std::unexpected(seed.error());
    if (seed->size() != 32) return fail("Ed25519 private key must be 32 bytes");
    Pkey key = private_pkey(*seed);
    if (!key) return fail("Ed25519 private key must be 32 bytes");
    Bytes public_bytes = public_key_of(key.get());
    Agent agent;
    agent.public_key = encode_base64_url(public_bytes);
    agent.private_key = encode_base64_url(*seed);
    agent.subject = Subject::parse("zorbin:agent:" + agent.public_key);
    agent.name = std::move(name);
    agent.created_at = now_millis();
    return agent;
}

Result<Resource> Agent::to_resource() const {
    Resource r(subject.fmt());
    r.set_class(class_url("Agent"));
    r.set_subject(subject.fmt());
    if (name) {
        if (auto s = r.set(property_url("name"), Value::string(*name)); !s) return std::unexpected(s.error());
    }
    if (auto s = r.set(property_url("publicKey"), Value::string(public_key)); !s) return std::unexpected(s.error());
    if (auto s = r.push(property_url("read"), Subject::parse(ontology_url("/agents/publicAgent")), true); !s) {
        return std::unexpected(s.error());
    }
    if (auto s = r.set(property_url("createdAt"), Value::timestamp(created_at)); !s) return std::unexpected(s.error());
    if (drive) {
        if (auto s = r.push(property_url("drives"), *drive, true); !s) return std::unexpected(s.error());
        if (auto s = r.set(property_url("personalDrive"), Value::zorbin_url(*drive)); !s) {
            return std::unexpected(s.error());
        }
    }
    return r;
}

std::string normalize_agent_subject(std::string_view subject) {
    const auto under_agents = [](std::string_view path) -> std::optional<std::string> {
        constexpr std::string_view agents = "/agents/";
        if (path.starts_with(agents) && path.size() > agents.size()) {
            return "zorbin:agent:" + std::string(path.substr(agents.size()));
        }
        return std::nullopt;
    };
    if (subject.starts_with("internal:")) {
        std::string_view rest = subject.substr(9);
        if (std::size_t at = rest.find(":/"); at != std::string_view::npos) rest = rest.substr(at + 1);
        if (auto rewritten = under_agents(rest)) return *rewritten;
    } else if (subject.starts_with("http://") || subject.starts_with("https://")) {
        std::size_t start = subject.find("//") + 2;
        if (std::size_t slash = subject.find('/', start); slash != std::string_view::npos) {
            if (auto rewritten = under_agents(subject.substr(slash))) return *rewritten;
        }
    }
    return std::string(subject);
}

std::optional<std::string> legacy_agent_key(std::string_view subject) {
    std::string rewritten = normalize_agent_subject(subject);
    if (rewritten == subject) return std::nullopt;
    auto key = agent_key_from_subject(rewritten);
    if (!key) return std::nullopt;
    return std::string(*key);
}

bool same_key(std::string_view a, std::string_view b) {
    if (a == b) return true;
    auto x = decode_base64_lenient(a);
    auto y = decode_base64_lenient(b);
    return x && y && *x == *y;
}

bool same_agent(std::string_view a, std::string_view b) {
    auto x = agent_key_from_subject(a);
    auto y = agent_key_from_subject(b);
    if (x && y) return same_key(*x, *y);
    return a == b;
}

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

Result<std::string> Agent::to_secret() const {
    if (!private_key) return fail("No private key on agent");
    std::string json;
    json.reserve(128);
    json += "{\"privateKey\":";
    json::write_escaped_json_string(json, *private_key);
    json += ",\"subject\":";
    json::write_escaped_json_string(json, subject.fmt());
    if (drive) {
        json += ",\"initial_drive\":";
        json::write_escaped_json_string(json, drive->fmt());
    }
    json += '}';
    return encode_base64_url(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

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
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        return fail("Ed25519 signing failed");
    }
    return encode_base64_url(signature);
}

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
