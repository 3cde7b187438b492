/*
 * Checks the file helpers for music files, sizes, attributes, digests and hex text, along with the
 * alerts they raise. Alerts travel through the sink set in CommonSeams, and the fixture puts a
 * recording one there, so a test reads back what a user would have seen. The system version gate
 * reports through the same sink. Test files are written below home_, and the seams are reset after
 * each test.
 */
#include "common/RHFileManager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/CommonSeams.h"
#include "common/RHCompatibleUtil.h"
#include "platform/foundation/Device.h"
#include "support/TestHome.h"

namespace rh {
namespace {

// Stands in for the user interface and keeps each alert in order, so tests can check both its text
// and that no further alert came.
struct RecordingAlertSink : AlertSink {
    struct Alert {
        std::string title, message;
        std::vector<std::string> buttons;
    };
    std::vector<Alert> alerts;
    void showAlert(const std::string& title, const std::string& message,
                   const std::vector<std::string>& buttons) override {
        alerts.push_back({title, message, buttons});
    }
};

class RHFileManagerTest : public test::TestHomeTest {
protected:
    void SetUp() override { CommonSeams::setAlertSink(sink_); }
    void TearDown() override { CommonSeams::resetForTesting(); }
    std::string write(const std::string& name, const std::string& contents) {
        std::string path = home_.file(name);
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    // Ownership is shared with the seam. The fixture's own pointer keeps the recorded alerts
    // readable.
    std::shared_ptr<RecordingAlertSink> sink_ = std::make_shared<RecordingAlertSink>();
};

// The limit is 5 * 1024 = 5120 bytes and is inclusive: 5119 fails, 5120 passes. A missing file
// fails as well, and the check itself raises no alert.
TEST_F(RHFileManagerTest, MusicFileCheckAtTheFiveKibibyteEdge) {
    EXPECT_FALSE(RHFileManager::checkMusicFile(write("small.m4a", std::string(5119, 'a'))));
    EXPECT_TRUE(RHFileManager::checkMusicFile(write("ok.m4a", std::string(5120, 'a'))));
    EXPECT_FALSE(RHFileManager::checkMusicFile(home_.file("missing.m4a")));
    EXPECT_TRUE(sink_->alerts.empty());
}

TEST_F(RHFileManagerTest, SizesAndAttributes) {
    EXPECT_EQ(RHFileManager::fileSize(write("f", "12345")), 5u);
    Error error;
    // Zero is also the size of an empty file, so neither the result nor the error tells a missing
    // file from an empty one.
    EXPECT_EQ(RHFileManager::fileSize(home_.file("missing"), &error), 0u);
    EXPECT_EQ(error.code(), 0);  // a missing file is no error
    EXPECT_FALSE(RHFileManager::attributesOfItemAtPath(home_.file("missing")));
    auto attributes = RHFileManager::attributesOfItemAtPath(home_.path());
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->isDirectory);
    EXPECT_TRUE(RHFileManager::fileExists(home_.path()));
}

TEST_F(RHFileManagerTest, FileDigests) {
    const std::string empty = write("empty", "");
    const std::string abc = write("abc", "abc");
    EXPECT_EQ(RHFileManager::md5HashOfFileAtPath(empty), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(RHFileManager::md5HashOfFileAtPath(abc), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(RHFileManager::sha1HashOfFileAtPath(abc), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Two hex digits per byte: the 64 bytes of SHA-512 give 128 characters.
    EXPECT_EQ(RHFileManager::sha512HashOfFileAtPath(abc)->size(), 128u);
    auto raw = RHFileManager::md5OfFileAtPath(abc);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 16u);
    // The raw digest starts with the byte that the hex text above spells as "90".
    EXPECT_EQ((*raw)[0], 0x90);
    EXPECT_EQ(RHFileManager::sha1OfFileAtPath(abc)->size(), 20u);
    EXPECT_EQ(RHFileManager::sha512OfFileAtPath(abc)->size(), 64u);
    // More than one read of 4096 bytes.
    EXPECT_EQ(RHFileManager::md5HashOfFileAtPath(write("big", std::string(10000, 'z'))),
              "feed83062faecd7f63ec6826067b609e");
    EXPECT_FALSE(RHFileManager::md5HashOfFileAtPath(home_.file("missing")));
    EXPECT_FALSE(RHFileManager::md5OfFileAtPath(home_.file("missing")));
    EXPECT_FALSE(RHFileManager::sha1HashOfFileAtPath(home_.path()));  // a folder cannot be read
}

// Spaces are skipped and digits are taken in pairs. An odd last digit is dropped, so "abc" gives
// ab and "a" gives an empty result, which differs from the missing value for "". A pair is read up
// to its first bad character: "zz" counts as 00 and "1z" as 01.
TEST_F(RHFileManagerTest, HexTextToBytes) {
    struct Case {
        const char* text;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"0a 0b", Bytes{0x0a, 0x0b}},
        {"FF00", Bytes{0xff, 0x00}},
        {"abc", Bytes{0xab}},
        {"a", Bytes{}},
        {"", std::nullopt},
        {"zz1f", Bytes{0x00, 0x1f}},
        {"1z", Bytes{0x01}},
    };
    for (const auto& c : cases) EXPECT_EQ(RHFileManager::hexStringToNSData(c.text), c.bytes) << c.text;
}

TEST_F(RHFileManagerTest, DamagedFileAlert) {
    RHFileManager::fileDamagedAlert();
    ASSERT_EQ(sink_->alerts.size(), 1u);
    EXPECT_EQ(sink_->alerts[0].title, "File Damaged");
    // The spaces at both ends belong to the message and are compared too.
    EXPECT_EQ(sink_->alerts[0].message,
              " Sorry. Song file is damaged and cannot be read. Please select a different song instead. ");
    EXPECT_EQ(sink_->alerts[0].buttons, std::vector<std::string>{"OK"});
}

// Despite the name of the check, 7.1 is refused with an alert and 8.0 is accepted.
TEST_F(RHFileManagerTest, SystemVersionGate) {
    Device::setSystemVersion("7.1");
    EXPECT_FALSE(RHCompatibleUtil::CompatibleWithiOS7Check());
    ASSERT_EQ(sink_->alerts.size(), 1u);
    EXPECT_EQ(sink_->alerts[0].title, "Not Compatible");
    EXPECT_EQ(sink_->alerts[0].buttons, std::vector<std::string>{"got it"});
    Device::setSystemVersion("8.0");
    EXPECT_TRUE(RHCompatibleUtil::CompatibleWithiOS7Check());
    // Still the one alert from the refused version; passing the gate shows nothing.
    EXPECT_EQ(sink_->alerts.size(), 1u);
}

}  // namespace
}  // namespace rh
