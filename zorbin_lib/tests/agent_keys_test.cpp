/*
 * Exercises agent keys from creation through signing to storage on disk. Freshly generated agents
 * supply the key material, so expected values are worked out from each agent instead of being
 * fixed strings. Signatures are checked both by the library and by PyNaCl, so a mistake shared by
 * its own signing and verifying code would still show. The file tests run in a directory of their
 * own, made before and removed after each test.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "nacl_verify.hpp"
#include "velvary/zorbin/agent.hpp"

namespace velvary::zorbin {
namespace {

namespace fs = std::filesystem;

TEST(AgentKeys, PublicKeySpellingsAndLengths) {
    Agent agent = Agent::generate(std::nullopt);
    const Bytes key = decode_base64_lenient(agent.public_key).value();
    const std::string standard = encode_base64(key);
    // A 32-byte key takes 43 Base64 symbols plus one padding sign, so adding or dropping one
    // character moves between the padded and bare spellings.
    std::string url_padded = agent.public_key + "=";
    std::string standard_bare = standard.substr(0, standard.size() - 1);
    for (const std::string& spelling : {agent.public_key, url_padded, standard, standard_bare}) {
        SCOPED_TRACE(spelling);
        EXPECT_TRUE(check_public_key(spelling));
        auto known = Agent::from_public_key(spelling).value();
        // The subject keeps the spelling it was given, so one key can appear under several
        // subjects that differ as text.
        EXPECT_EQ(known.subject.fmt(), "zorbin:agent:" + spelling);
        EXPECT_EQ(known.public_key, spelling);
        EXPECT_FALSE(known.private_key);
    }
    const std::string short_key = encode_base64_url(Bytes(31, 9));
    EXPECT_EQ(check_public_key(short_key).error().message,
              "Invalid public key, should be 32 bytes long instead of 31. Key: " + short_key);
    // Two symbols carry 12 bits and a byte uses 8, so the last four must be zero. B stands for 1
    // and leaves a bit set; 66 is its ASCII code.
    EXPECT_EQ(check_public_key("AB").error().message,
              "Invalid public key. Not valid Base64. Invalid key. Not valid Base64. Invalid last symbol 66, offset 1.");
    EXPECT_FALSE(Agent::from_public_key("AB"));

    // Keys that are curve points pass the point check; y = 2 is none.
    EXPECT_TRUE(check_ed25519_point(key));
    // Ed25519 stores y with the low byte first, so this is y = 2 at the full length, and only the
    // point check can refuse it.
    Bytes off(32, 0);
    off[0] = 2;
    EXPECT_EQ(check_ed25519_point(off).error().message, "signature error: Cannot decompress Edwards point");
}

TEST(AgentKeys, DerivingAndSigning) {
    Agent agent = Agent::generate(std::nullopt);
    const Bytes seed = decode_base64_lenient(*agent.private_key).value();
    auto pair = derive_key_pair(encode_base64(seed)).value();
    EXPECT_EQ(pair.first, *agent.private_key) << "comes back in the URL-safe spelling";
    EXPECT_EQ(pair.second, agent.public_key);
    EXPECT_EQ(derive_key_pair(encode_base64_url(Bytes(33, 1))).error().message, "Ed25519 private key must be 32 bytes");
    EXPECT_TRUE(derive_key_pair("A").error().message.starts_with("Invalid key. Not valid Base64. "));

    const std::string message = "sign me";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    const std::string signature = sign_with_base64_key(bytes, *agent.private_key).value();
    // A 64-byte signature takes 86 Base64 symbols without padding.
    EXPECT_EQ(signature.size(), 86u);
    EXPECT_EQ(sign_with_base64_key(bytes, encode_base64(seed)).value(), signature) << "deterministic";
    EXPECT_TRUE(verify_message(message, signature, agent.public_key));
    // A missing PyNaCl fails the test instead of skipping the independent check.
    ASSERT_TRUE(testing::nacl_available()) << "PyNaCl (python3-nacl) is missing";
    EXPECT_EQ(testing::nacl_verify(message, signature, agent.public_key), 0);
    EXPECT_EQ(testing::nacl_verify(message, signature, Agent::generate(std::nullopt).public_key), 1);
}

class AgentSecretFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("agent-secret-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(AgentSecretFile, OwnerOnlyExclusiveAndNothingLeftBehind) {
    Agent agent = Agent::generate("me");
    agent.drive = Subject::parse("zorbin:drive");
    const std::string path = (dir / "agent.secret").string();
    // The mask belongs to the whole process, so it is put back before an assertion can leave the
    // test early.
    const mode_t old_mask = ::umask(0);  // a permissive umask must not widen the file
    auto written = write_agent_secret_file(path, agent);
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary copy left";

    auto back = read_agent_secret_file(path).value();
    EXPECT_EQ(back.subject.fmt(), agent.subject.fmt());
    EXPECT_EQ(back.private_key, agent.private_key);
    EXPECT_EQ(back.drive->fmt(), "zorbin:drive");

    // An existing file is never replaced.
    Agent other = Agent::generate(std::nullopt);
    auto again = write_agent_secret_file(path, other);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "The agent secret file " + path + " already exists");
    // The key on disk must still be the first agent's, which shows the refused write left the
    // contents alone.
    EXPECT_EQ(read_agent_secret_file(path)->private_key, agent.private_key);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // The secret never shows in errors.
    Agent keyless = agent;
    keyless.private_key.reset();
    EXPECT_EQ(write_agent_secret_file((dir / "none").string(), keyless).error().message, "No private key on agent");
    EXPECT_FALSE(fs::exists(dir / "none"));
    // A missing parent directory is an error and is not created, so the count below stays at one.
    EXPECT_FALSE(write_agent_secret_file((dir / "missing" / "x").string(), agent));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    {
        // The inner scope closes the stream, which flushes the text before it is read back.
        std::ofstream junk(dir / "junk");
        junk << "!!not a secret";
    }
    auto refused = read_agent_secret_file((dir / "junk").string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.find("not a secret"), std::string::npos);
}

}  // namespace
}  // namespace velvary::zorbin
