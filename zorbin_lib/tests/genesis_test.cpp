#include "velvary/zorbin/genesis.hpp"

#include <gtest/gtest.h>

namespace velvary::zorbin {
namespace {

TEST(GenesisMint, FreshSubjectsFromTheSignature) {
    Agent agent = Agent::generate(std::nullopt);
    auto a = GenesisCertificate::mint(agent, 1000, "did:qv:parent", "did:qv:drive").value();
    auto b = GenesisCertificate::mint(agent, 1000, "did:qv:parent", "did:qv:drive").value();
    EXPECT_NE(a.second, b.second) << "the nonces differ";
    EXPECT_EQ(a.first.parent, "zorbin:parent");
    EXPECT_EQ(a.first.drive, "zorbin:drive");
    ASSERT_EQ(a.second.size(), 7u + 86u);
    EXPECT_TRUE(a.second.starts_with("zorbin:"));
    for (char c : a.second.substr(7)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    auto bytes = a.first.to_bytes().value();
    EXPECT_EQ(bytes.size(), 62u + 13u + 12u);
    EXPECT_TRUE(verify_message(std::string(bytes.begin(), bytes.end()), a.second.substr(7), agent.public_key));

    Agent wrong = agent;
    wrong.private_key = Agent::generate(std::nullopt).private_key;
    EXPECT_EQ(GenesisCertificate::mint(wrong, 1, "", "").error().message,
              "Genesis signer pubkey does not match the signing key");
    GenesisCertificate long_parent;
    long_parent.parent = std::string(65536, 'p');
    EXPECT_EQ(long_parent.to_bytes().error().message, "genesis parent subject exceeds 65535 bytes");
}

}  // namespace
}  // namespace velvary::zorbin
