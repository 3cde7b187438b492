/*
 * Checks digests, keyed digests, Base64, hex, random bytes and UUIDs, mainly against published
 * vectors. Each digest vector goes through the text, binary and streaming ways in, which must
 * agree. File digests are then compared with the in-memory ones, so they rest on the vectors too.
 * The decoders are tested from both sides: what the encoders write must come back unchanged, and
 * malformed text must give no value at all. Random output has no expected value, so it is judged
 * by its length, its format and the absence of repeats.
 */
#include "platform/base/Digest.h"
#include "platform/base/Uuid.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/TempDir.h"

namespace rh {
namespace {

// The parentheses pick the constructor that takes a count and a value; braces would mean a list of
// bytes.
Bytes repeated(uint8_t b, size_t n) { return Bytes(n, b); }
// Copies byte for byte, zero bytes and values above 127 included, so binary keys can be passed
// where text is taken.
std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(DigestTest, KnownVectors) {
    struct Case {
        DigestAlgorithm algorithm;
        std::string input;
        const char* hex;
    };
    const std::string abc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const Case cases[] = {
        // RFC 1321 appendix A.5
        {DigestAlgorithm::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestAlgorithm::Md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {DigestAlgorithm::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {DigestAlgorithm::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {DigestAlgorithm::Md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {DigestAlgorithm::Md5,
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180 examples
        {DigestAlgorithm::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestAlgorithm::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::Sha1, abc448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {DigestAlgorithm::Sha1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {DigestAlgorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {DigestAlgorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestAlgorithm::Sha256, abc448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {DigestAlgorithm::Sha512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {DigestAlgorithm::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {DigestAlgorithm::Sha512,
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters, or a failure on the million-letter input would print all of it.
        SCOPED_TRACE(c.input.substr(0, 40));
        Bytes raw = digest(c.algorithm, c.input);
        EXPECT_EQ(raw.size(), digestLength(c.algorithm));
        EXPECT_EQ(hexEncode(raw), c.hex);
        // Text and binary inputs agree, and streaming in uneven pieces gives the same digest.
        EXPECT_EQ(digest(c.algorithm, Bytes(c.input.begin(), c.input.end())), raw);
        DigestContext ctx(c.algorithm);
        // Moves on by the piece just fed, then picks the next size: 1, 4, 13, 40, 121 and so on,
        // staying between 1 and 4097, so pieces start and end at odd places within the hash's
        // blocks. For "abc" they are "a" and "bc", as substr stops at the end. Empty input skips
        // the loop, and finish() must still give the digest of nothing.
        for (size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 % 4097 + 1)
            ctx.update(std::string_view(c.input).substr(at, step));
        EXPECT_EQ(ctx.finish(), raw);
    }
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Two hex digits per byte: 32 bytes make 64 characters.
    EXPECT_EQ(sha256Hex("abc").size(), 64u);
    EXPECT_EQ(sha512Hex(Bytes{'a', 'b', 'c'}).substr(0, 8), "ddaf35a1");
}

TEST(DigestTest, FileDigestStreamsAcrossBlocksAndReportsMissingFile) {
    test::TempDir dir;
    // 3 full 4096-byte blocks plus a tail, so block boundaries are crossed.
    std::string content;
    // Since 4096 leaves 14 when divided by 26, the three full blocks begin with 'a', 'o' and 'c'.
    // A block that was repeated, skipped or read out of order would therefore change the digest.
    for (int i = 0; i < 4096 * 3 + 77; ++i) content += char('a' + i % 26);
    {
        // The inner scope closes the stream, so the content is flushed to disk before the file is
        // read.
        std::ofstream out(dir.file("video.mp4"), std::ios::binary);
        out << content;
    }
    auto md5 = md5HexOfFile(dir.file("video.mp4"));
    ASSERT_TRUE(md5.ok()) << md5.error().debugDescription();
    EXPECT_EQ(*md5, md5Hex(content));
    auto sha = digestOfFile(DigestAlgorithm::Sha512, dir.file("video.mp4"));
    ASSERT_TRUE(sha.ok());
    EXPECT_EQ(*sha, sha512(content));

    { std::ofstream empty(dir.file("empty")); }
    // No bytes to read is a success, with the same digest as the empty string.
    EXPECT_EQ(*md5HexOfFile(dir.file("empty")), "d41d8cd98f00b204e9800998ecf8427e");

    auto missing = md5HexOfFile(dir.file("missing"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(kBaseErrorDomain, BaseErrorCode::IO));
    EXPECT_FALSE(digestOfFile(DigestAlgorithm::Md5, dir.path()).ok());  // a folder is not a file
}

TEST(DigestTest, HmacKnownVectors) {
    // One row can serve both functions because the two RFCs use the same key and data in these
    // cases.
    struct Case {
        std::string key, data;
        const char* sha1;    // RFC 2202
        const char* sha256;  // RFC 4231
    };
    const std::string testCase6 = "Test Using Larger Than Block-Size Key - Hash Key First";
    const Case cases[] = {
        {asText(repeated(0x0b, 20)), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {asText(repeated(0xaa, 20)), asText(repeated(0xdd, 50)), "125d7342b9ac11cd91a39af48aa17b4f63f175d3",
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 20));
        EXPECT_EQ(hmacSha1Hex(c.key, c.data), c.sha1);
        EXPECT_EQ(hmacSha256Hex(c.key, c.data), c.sha256);
        EXPECT_EQ(hexEncode(hmacSha256(c.key, c.data)), c.sha256);
    }
    // Keys longer than the block are hashed first.
    EXPECT_EQ(hmacSha1Hex(asText(repeated(0xaa, 80)), testCase6), "aa4ae5e15272d00e95705637ce8a3b55ed402112");
    // The block is 64 bytes for SHA-1 and SHA-256 alike, so the 80-byte key above and this one of
    // 131 bytes are both over it.
    EXPECT_EQ(hmacSha256Hex(asText(repeated(0xaa, 131)), testCase6),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    // Empty key and empty data are valid inputs, not failures.
    EXPECT_EQ(hmacSha256(std::string_view(), std::string_view()).size(), 32u);
}

TEST(DigestTest, Base64RoundTripsAndRefusesBadInput) {
    // RFC 4648 section 10.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(std::string_view(plain)), encoded);
        auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(asText(*decoded), plain);
    }
    // Covers all byte values, zero included. The length 256 is 85 groups of three and one byte
    // over, so the encoded text ends in padding.
    Bytes all(256);
    for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i);
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
    // Encodes the 16 raw digest bytes, which take 24 characters, and not the 32 hex digits.
    EXPECT_EQ(base64Encode(md5("abc")), "kAFQmDzST7DWlj99KOF/cg==");

    EXPECT_EQ(asText(*base64Decode("Zm9vYg")), "foob");  // padding may be left off
    // Refused are blanks and line breaks, padding that is present but of the wrong length, in the
    // middle or in front, and the URL-style '-'. "Z" and "Zm9vY" leave one character over, whose 6
    // bits cannot make a byte.
    for (const char* bad : {"Zm9v YmFy", "Zm9vYmFy\n", "Zg=", "Zg===", "Z", "Zm9vY", "Zm=v", "Zm9-", "=Zm9"})
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
}

TEST(DigestTest, HexRoundTripsAndRefusesBadInput) {
    EXPECT_EQ(hexEncode(Bytes{0x00, 0x7f, 0x80, 0xff}), "007f80ff");
    // Decoding takes digits of either case, although encoding writes lower case.
    EXPECT_EQ(hexDecode("007F80fF"), (Bytes{0x00, 0x7f, 0x80, 0xff}));
    // An empty text is valid and gives an empty value, unlike the two failures below, an odd
    // number of digits and a letter past 'f'.
    EXPECT_EQ(hexDecode(""), Bytes{});
    EXPECT_FALSE(hexDecode("abc").has_value());
    EXPECT_FALSE(hexDecode("0g").has_value());
}

TEST(UuidTest, UpperCaseVersion4AndUnique) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string u = makeUuid();
        ASSERT_EQ(u.size(), 36u);
        for (size_t k = 0; k < u.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                ASSERT_EQ(u[k], '-') << u;
            else
                ASSERT_TRUE((u[k] >= '0' && u[k] <= '9') || (u[k] >= 'A' && u[k] <= 'F')) << u;
        }
        // Position 14 opens the third group and holds the version number.
        EXPECT_EQ(u[14], '4') << u;
        // Position 19 opens the fourth group. Its top two bits are fixed to 10, which leaves 1000
        // to 1011, the digits 8, 9, A and B.
        EXPECT_NE(std::string("89AB").find(u[19]), std::string::npos) << u;
        seen.insert(u);
    }
    // The set drops duplicates, so a single repeat would make it smaller than the number of
    // rounds.
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(randomBytes(33).size(), 33u);
    EXPECT_NE(randomBytes(16), randomBytes(16));
}

// Random bytes fill the whole buffer at every size (the generator may answer a large request in
// parts): in both halves of a large buffer every byte value turns up.
TEST(UuidTest, RandomBytesFillEverySize) {
    // Zero must work and give an empty buffer. The sizes 255 to 257 lie on both sides of 256, and
    // the last is 4 MiB.
    for (size_t size : {size_t(0), size_t(1), size_t(255), size_t(256), size_t(257), size_t(65536), size_t(1) << 22}) {
        const Bytes bytes = randomBytes(size);
        ASSERT_EQ(bytes.size(), size);
        // Half of a smaller buffer cannot be relied on to show all 256 values, or is too short to
        // hold them. Half of 65536 is 32768 bytes, where each value is expected about 128 times.
        if (size < 65536) continue;
        for (size_t half = 0; half < 2; ++half) {
            // For 65536 the ranges are 0 to 32768 and 32768 to 65536. An unfilled second half
            // would show up as a single repeated value, which a check over the whole buffer would
            // miss.
            std::set<uint8_t> values(bytes.begin() + std::ptrdiff_t(half * size / 2),
                                     bytes.begin() + std::ptrdiff_t((half + 1) * size / 2));
            EXPECT_EQ(values.size(), 256u) << size << " half " << half;
        }
    }
    EXPECT_NE(randomUInt32(), randomUInt32());
}

}  // namespace
}  // namespace rh
