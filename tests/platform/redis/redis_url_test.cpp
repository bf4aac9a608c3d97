// The account URL: what a rediss:// URL asks for, and what of it may be shown.
#include <gtest/gtest.h>

#include "platform/redis/redis_url.hpp"

namespace quorin::platform::redis {
namespace {

constexpr const char* kTlsUrl =
    "rediss://dev:s%40cret@cache.example:6380/2?account=alice&ca=/etc/q/ca.pem"
    "&cert=/home/d/my%20device.pem&key=/home/d/device.key";

TEST(RedisUrlTest, ARedissUrlNamesItsAuthorityAndTheDevicesOwnCertificate) {
  std::string error;
  auto endpoint = parseRedisUrl(kTlsUrl, error);
  ASSERT_TRUE(endpoint) << error;
  EXPECT_TRUE(endpoint->tls);
  EXPECT_EQ(endpoint->host, "cache.example");
  EXPECT_EQ(endpoint->port, 6380);
  EXPECT_EQ(endpoint->database, 2);
  EXPECT_EQ(endpoint->password, "s@cret");
  EXPECT_EQ(endpoint->caFile, "/etc/q/ca.pem");
  EXPECT_EQ(endpoint->certificateFile, "/home/d/my device.pem");
  EXPECT_EQ(endpoint->keyFile, "/home/d/device.key");
  EXPECT_FALSE(parseRedisUrl("redis://h:1/0?account=a", error)->tls);
}

TEST(RedisUrlTest, MessagesShowNoPasswordAndNoFilePath) {
  std::string error;
  auto endpoint = parseRedisUrl(kTlsUrl, error);
  ASSERT_TRUE(endpoint) << error;
  EXPECT_EQ(endpoint->describe(),
            "rediss://dev:***@cache.example:6380/2?account=alice&ca=***&cert=***&key=***");
}

// A URL that does not parse is shown too, in the account's status and in the command line.
TEST(RedisUrlTest, AMaskedUrlHidesItsSecretsEvenWhenItDoesNotParse) {
  EXPECT_EQ(maskedUrl("rediss://dev:pw@h:1/0?account=a&ca=/c&verify=no&key=/k"),
            "rediss://dev:**@h:1/0?account=a&ca=**&verify=no&key=**");
  EXPECT_EQ(maskedUrl("unix://:p@ss@/run/r.sock?account=a"), "unix://:****@/run/r.sock?account=a");
  EXPECT_EQ(maskedUrl("redis://h:1/0?account=a"), "redis://h:1/0?account=a");
}

// The journal of writes kept for an account is found by this: new credentials or files must
// not lose it.
TEST(RedisUrlTest, TheIdentityOutlivesANewPasswordAndNewFiles) {
  std::string error;
  auto before = parseRedisUrl(kTlsUrl, error);
  auto after =
      parseRedisUrl("rediss://dev:other@cache.example:6380/2?account=alice&ca=/new.pem", error);
  ASSERT_TRUE(before && after) << error;
  EXPECT_EQ(before->identity(), after->identity());
  EXPECT_EQ(after->identity(), "rediss://dev:***@cache.example:6380/2?account=alice");
}

// More nodes of a cluster, tried when the first cannot be reached, name the same account.
TEST(RedisUrlTest, NodesAddSeedsOfACluster) {
  std::string error;
  auto endpoint =
      parseRedisUrl("redis://a:7000/0?account=x&node=b:7001&node=%5B::1%5D:7002&node=c", error);
  ASSERT_TRUE(endpoint) << error;
  EXPECT_EQ(endpoint->seeds,
            (std::vector<std::pair<std::string, int>>{{"b", 7001}, {"::1", 7002}, {"c", 6379}}));
  auto single = parseRedisUrl("redis://a:7000/0?account=x", error);
  ASSERT_TRUE(single);
  EXPECT_EQ(endpoint->identity(), single->identity());
  EXPECT_FALSE(parseRedisUrl("redis://a:7000/0?account=x&node=", error));
  EXPECT_FALSE(parseRedisUrl("redis://a:7000/0?account=x&node=b:0", error));
  EXPECT_NE(error.find("'node' must be host:port"), std::string::npos) << error;
  EXPECT_FALSE(parseRedisUrl("redis://a:7000/0?account=x&node=%00:7001", error));
  EXPECT_FALSE(parseRedisUrl("redis://a:7000/0?account=x&node=%1b%5b2J:7001", error));
  EXPECT_NE(error.find("control character"), std::string::npos) << error;
  EXPECT_FALSE(parseRedisUrl("redis://a\x1b[2J:7000/0?account=x", error));
}

TEST(RedisUrlTest, FilesNeedTlsAndACertificateNeedsItsKey) {
  for (const char* url :
       {"redis://h:1/0?account=a&ca=/ca.pem", "unix:///run/r.sock?account=a&key=/k.pem",
        "rediss://h:1/0?account=a&cert=/c.pem", "rediss://h:1/0?account=a&key=/k.pem",
        "rediss://h:1/0?account=a&ca=", "rediss://h:1/0?account=a&verify=no"}) {
    std::string error;
    EXPECT_FALSE(parseRedisUrl(url, error)) << url;
    EXPECT_FALSE(error.empty()) << url;
  }
}

TEST(RedisUrlTest, AServersUrlNamesNoAccountAndAnAccountsUrlDoes) {
  std::string error;
  EXPECT_TRUE(parseRedisServerUrl("rediss://admin:pw@h:1/0?ca=/ca.pem", error)) << error;
  EXPECT_FALSE(parseRedisServerUrl("rediss://admin:pw@h:1/0?account=a", error));
  EXPECT_FALSE(parseRedisUrl("rediss://admin:pw@h:1/0?ca=/ca.pem", error));
}

}  // namespace
}  // namespace quorin::platform::redis
