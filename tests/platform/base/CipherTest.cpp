// AES-128 ECB with PKCS#7 against the standard's test vector, its errors, the streaming form, and the
// UTF-16 cut that never splits a character.
#include <gtest/gtest.h>

#include "platform/base/Cipher.h"
#include "platform/base/Digest.h"
#include "platform/base/Strings.h"
#include "platform/base/Uuid.h"

namespace rh {
namespace {

Bytes hexBytes(std::string_view hex) { return hexDecode(hex).value(); }

TEST(CipherTest, StandardVectorWithItsPaddingBlock) {
    const Bytes key = hexBytes("000102030405060708090a0b0c0d0e0f");
    auto cipher = aes128EcbEncrypt(key, hexBytes("00112233445566778899aabbccddeeff"));
    ASSERT_TRUE(cipher.ok());
    // Sixteen bytes already fill a block, so the padding adds a second one made of sixteen 0x10
    // bytes. ECB encrypts each block on its own, which is why the empty input below yields exactly
    // this second block.
    EXPECT_EQ(hexEncode(cipher.value()), "69c4e0d86a7b0430d8cdb78070b4c55a954f64f2e4e86e9eee82d20216684899");
    auto empty = aes128EcbEncrypt(key, Bytes{});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(hexEncode(empty.value()), "954f64f2e4e86e9eee82d20216684899");
    auto plain = aes128EcbDecrypt(key, cipher.value());
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(hexEncode(plain.value()), "00112233445566778899aabbccddeeff");
}

TEST(CipherTest, BadKeysCipherTextsAndPaddingAreErrors) {
    const Bytes key = hexBytes("000102030405060708090a0b0c0d0e0f");
    // One byte below and one above the 16 that AES-128 needs.
    const Bytes shortKey(15, 1), longKey(17, 1);
    EXPECT_FALSE(aes128EcbEncrypt(shortKey, Bytes{1, 2, 3}).ok());
    EXPECT_FALSE(aes128EcbEncrypt(longKey, Bytes{1, 2, 3}).ok());
    EXPECT_FALSE(aes128EcbDecrypt(shortKey, Bytes(16, 0)).ok());
    // The first block alone decrypts to ...ff: not a padding.
    auto badPadding = aes128EcbDecrypt(key, hexBytes("69c4e0d86a7b0430d8cdb78070b4c55a"));
    ASSERT_FALSE(badPadding.ok());
    // The length is a whole block, so the message must blame the padding.
    EXPECT_NE(badPadding.error().localizedDescription().find("padding"), std::string::npos);
    // Seventeen bytes are not whole blocks. An empty cipher text is refused too, since padding
    // makes even an empty message one block long.
    EXPECT_FALSE(aes128EcbDecrypt(key, Bytes(17, 0)).ok());
    EXPECT_FALSE(aes128EcbDecrypt(key, Bytes{}).ok());
}

TEST(CipherTest, StreamingInUnevenPiecesEqualsOneCall) {
    const Bytes key = hexBytes("2b7e151628aed2a6abf7158809cf4f3c");
    // Sizes on both sides of a block edge, plus longer ones. Size 0 skips the loop, so `finish`
    // alone has to write the padding block.
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 1000u, 65537u}) {
        const Bytes plain = randomBytes(size);
        auto encryptor = Aes128EcbEncryptor::make(key);
        ASSERT_TRUE(encryptor.ok());
        Bytes out{'x'};  // appends after what the buffer holds
        for (size_t at = 0; at < size;) {
            // The pieces start at 1, 2, 4 and 8 bytes and stay at or below 7919, so they cut
            // across the 16-byte blocks.
            const size_t n = std::min<size_t>(size - at, 1 + at % 7919);
            ASSERT_TRUE(encryptor.value().update(std::span(plain.data() + at, n), out).ok());
            at += n;
        }
        ASSERT_TRUE(encryptor.value().finish(out).ok());
        EXPECT_FALSE(encryptor.value().finish(out).ok()) << "a spent encryptor refuses";
        const Bytes whole = aes128EcbEncrypt(key, plain).value();
        // Checked after the refused second `finish`, so it also shows that the refusal appended
        // nothing. The extra byte is the 'x'.
        ASSERT_EQ(out.size(), whole.size() + 1) << size;
        EXPECT_TRUE(std::equal(whole.begin(), whole.end(), out.begin() + 1)) << size;
        // The length is rounded up to the next multiple of 16, always adding at least one byte: 15
        // gives 16, while 16 and 17 both give 32.
        EXPECT_EQ(whole.size(), aes128EcbCipherLength(size));
        EXPECT_EQ(aes128EcbDecrypt(key, whole).value(), plain);
    }
}

TEST(CipherTest, Utf16CutDropsACharacterItWouldSplit) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    struct Case {
        std::string text;
        size_t limit;
        std::string expected;
    } cases[] = {
        {std::string(141, 'a'), 140, std::string(140, 'a')},
        {std::string(140, 'a'), 140, std::string(140, 'a')},
        {std::string(139, 'a') + emoji, 140, std::string(139, 'a')},  // the emoji on units 140-141
        {std::string(138, 'a') + emoji, 140, std::string(138, 'a') + emoji},
        {"caf\xC3\xA9 \xE6\x97\xA5", 5, "caf\xC3\xA9 "},
        {"", 3, ""},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) {
        // The limit counts UTF-16 units, not bytes: é takes two bytes but one unit, so a limit of
        // 5 keeps "café " whole. Where the limit falls inside the emoji, the result is one unit
        // shorter than allowed.
        const std::string cut = prefixWithinUtf16Units(c.text, c.limit);
        EXPECT_EQ(cut, c.expected) << c.text.size() << " / " << c.limit;
        EXPECT_LE(utf16Length(cut), c.limit);
    }
}

}  // namespace
}  // namespace rh
