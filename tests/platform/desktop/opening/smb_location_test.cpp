#include "platform/desktop/opening/smb_location.h"

#include <string>

#include <gtest/gtest.h>

namespace quillbox {

namespace {

/// U+202E RIGHT-TO-LEFT OVERRIDE. Not written in a literal, where it would reorder the source code.
std::string turn()
{
    return {'\xE2', '\x80', '\xAE'};
}

TEST(SmbLocation, findsUserHostAndPath)
{
    const auto location = parseSmbUrl("smb://nas@Quillbox%20Office._smb._tcp.local/NAS");
    ASSERT_TRUE(location);
    EXPECT_EQ(location->user, "nas");
    EXPECT_EQ(location->host, "Quillbox Office._smb._tcp.local");
    EXPECT_EQ(location->port, std::nullopt);
    EXPECT_EQ(location->path, "/NAS");
}

TEST(SmbLocation, mayHaveNeitherUserNorPath)
{
    const auto location = parseSmbUrl("smb://office.local");
    ASSERT_TRUE(location);
    EXPECT_EQ(location->user, std::nullopt);
    EXPECT_EQ(location->host, "office.local");
    EXPECT_EQ(location->path, "");
}

TEST(SmbLocation, decodesTheNamesAndLeavesThePath)
{
    const auto location = parseSmbUrl("smb://a%40b@K%C3%BCche%20A&B%2F%25/B%C3%BCro%20@:/x");
    ASSERT_TRUE(location);
    EXPECT_EQ(location->user, "a@b");
    EXPECT_EQ(location->host, "Küche A&B/%");
    EXPECT_EQ(location->path, "/B%C3%BCro%20@:/x");
}

TEST(SmbLocation, keepsTheCaseOfAHost)
{
    EXPECT_EQ(parseSmbUrl("smb://OFFICE/")->host, "OFFICE");
}

TEST(SmbLocation, takesAPort)
{
    EXPECT_EQ(parseSmbUrl("smb://office.local:40123/NAS")->port, 40123);
    EXPECT_FALSE(parseSmbUrl("smb://office.local:/NAS"));
    EXPECT_FALSE(parseSmbUrl("smb://office.local:0/NAS"));
    EXPECT_FALSE(parseSmbUrl("smb://office.local:65536/NAS"));
    EXPECT_FALSE(parseSmbUrl("smb://office.local:4x/NAS"));
    EXPECT_FALSE(parseSmbUrl("smb://a:b:1/NAS"));
}

TEST(SmbLocation, takesAnAddressInBrackets)
{
    const auto location = parseSmbUrl("smb://[fe80::1%25wl%20n0]:40123/NAS");
    ASSERT_TRUE(location);
    EXPECT_EQ(location->host, "fe80::1%wl n0");
    EXPECT_EQ(location->port, 40123);
    EXPECT_EQ(parseSmbUrl("smb://[::1]")->host, "::1");
    for (const char* url :
         {"smb://[::1", "smb://[::1]x/", "smb://[name]/", "smb://[fe80::1%wlan0]/",
          "smb://[fe80::1%25]/", "smb://[]/", "smb://::1/"})
        EXPECT_FALSE(parseSmbUrl(url)) << url;
}

TEST(SmbLocation, refusesWhatIsNoSmbUrl)
{
    for (const char* url : {"",
                            "smb:",
                            "smb:/office/NAS",
                            "https://office/NAS",
                            "smbs://office/",
                            " smb://office/",
                            "--help",
                            "smb://",
                            "smb:///NAS",
                            "smb://nas@/NAS",
                            "smb://nas:secret@office/NAS",
                            "smb://a@b@office/NAS",
                            "smb://office/NAS?x",
                            "smb://office/NAS#x",
                            "smb://off ice/NAS",
                            "smb://office/N AS",
                            "smb://office/NAS\n",
                            "smb://office/\"NAS\"",
                            "smb://office\\NAS",
                            "smb://Küche/"})
        EXPECT_FALSE(parseSmbUrl(url)) << url;
}

TEST(SmbLocation, refusesWhatIsNotEncodedWell)
{
    for (const char* url :
         {"smb://office/%", "smb://office/%2", "smb://office/%zz", "smb://%+1/", "smb://%/",
          "smb://office/%C3", "smb://%ED%A0%80/", "smb://%ff@office/"})
        EXPECT_FALSE(parseSmbUrl(url)) << url;
}

TEST(SmbLocation, refusesNul)
{
    for (const char* url :
         {"smb://office/NAS%00", "smb://off%00ice/NAS", "smb://n%00as@office/NAS"})
        EXPECT_FALSE(parseSmbUrl(url)) << url;
    EXPECT_EQ(parseSmbUrl("smb://office/%2500")->path, "/%2500");
}

TEST(SmbLocation, namesTheInstanceOfAService)
{
    EXPECT_EQ(smbInstanceName("Quillbox Office._smb._tcp.local"), "Quillbox Office");
    EXPECT_EQ(smbInstanceName("Quillbox._SMB._TCP.Local"), "Quillbox");
    EXPECT_EQ(smbInstanceName("a.b._smb._tcp.local._smb._tcp.local"), "a.b._smb._tcp.local");
    EXPECT_EQ(smbInstanceName("Office" + turn() + "gpj._smb._tcp.local"),
              "Office" + turn() + "gpj");
    EXPECT_EQ(smbInstanceName(std::string(63, 'x') + "._smb._tcp.local"), std::string(63, 'x'));
}

TEST(SmbLocation, namesNoInstanceForAnotherHost)
{
    EXPECT_EQ(smbInstanceName(std::string(64, 'x') + "._smb._tcp.local"), std::nullopt);
    for (const char* host :
         {"", "office.local", "._smb._tcp.local", "_smb._tcp.local", "x_smb._tcp.local",
          "x._smb._udp.local", "x._smb._tcp.local.", "x._smb._tcp.locaL\u0301"})
        EXPECT_EQ(smbInstanceName(host), std::nullopt) << host;
}

TEST(SmbLocation, movesToAnotherHost)
{
    const auto location = parseSmbUrl("smb://a%40b@Quillbox._smb._tcp.local/B%C3%BCro%20A&B");
    ASSERT_TRUE(location);
    EXPECT_EQ(smbUrlAt(*location, {"quillbox-1.local", 40123}),
              "smb://a%40b@quillbox-1.local:40123/B%C3%BCro%20A&B");
    EXPECT_EQ(smbUrlAt(*location, {"192.0.2.1", 445}), "smb://a%40b@192.0.2.1/B%C3%BCro%20A&B");
    EXPECT_EQ(smbUrlAt(*location, {"2001:db8::1", 1}),
              "smb://a%40b@[2001:db8::1]:1/B%C3%BCro%20A&B");
    EXPECT_EQ(smbUrlAt(*location, {"fe80::1%eth 0", 445}),
              "smb://a%40b@[fe80::1%25eth%200]/B%C3%BCro%20A&B");
}

TEST(SmbLocation, encodesWhateverHostItMovesTo)
{
    SmbLocation location;
    location.path = "/NAS";
    for (const char* host : {"x/y@z:1?#[ ]%", "K\u00fcche", "--help", "192.0.2.1"}) {
        const std::string url = smbUrlAt(location, {host, 40123});
        const auto parsed = parseSmbUrl(url);
        ASSERT_TRUE(parsed) << url;
        EXPECT_EQ(parsed->host, host);
        EXPECT_EQ(parsed->port, 40123);
    }
    EXPECT_EQ(smbUrlAt(location, {"fe80::1%", 445}), "smb://[fe80::1]/NAS");
}

} // namespace

} // namespace quillbox
