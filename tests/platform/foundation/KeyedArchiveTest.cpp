/*
 * Sends objects through the keyed archive and back, then damages the bytes to see that reading
 * fails cleanly. The Archivable types below write fields under string keys in encode and read them
 * by the same keys in a constructor that takes a KeyedUnarchiver. ArchiveRegistry links the class
 * name held in an archive to the type that is built, and the fixture registers the common names
 * before each test, so a test may rebind one. Damage tests either leave the header stale, so that
 * its checks refuse the data, or reseal it, so that the parser itself has to cope.
 */
#include "platform/foundation/KeyedArchive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <random>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationError.h"
#include "support/TestHome.h"

namespace rh {
namespace {

// A linked social account (nested object).
struct Account : Archivable {
    int32_t mediaType = 0;
    std::string nickName;
    bool isAutoPublish = false;
    Account() = default;
    Account(int32_t t, std::string n, bool a) : mediaType(t), nickName(std::move(n)), isAutoPublish(a) {}
    // Fields are found by key, so the keys must match those in encode, while the order of the
    // calls is free.
    explicit Account(KeyedUnarchiver& u)
        : mediaType(u.decodeInt32("mediaType")), nickName(u.decodeString("nickName")), isAutoPublish(u.decodeBool("isAutoPublish")) {}
    std::string className() const override { return "TestAccount"; }
    void encode(KeyedArchiver& a) const override {
        a.encodeInt32(mediaType, "mediaType");
        a.encodeString(nickName, "nickName");
        a.encodeBool(isAutoPublish, "isAutoPublish");
    }
};

// A session-like object using every field kind.
struct Person : Archivable {
    int32_t small = 0;
    int64_t userId = 0;
    double score = 0;
    bool verified = false;
    std::string name;
    std::optional<Date> joined;
    Bytes avatar;
    Value tags;        // array of Values
    Value settings;    // dictionary of Values
    std::shared_ptr<Account> primary;
    std::vector<std::shared_ptr<Account>> accounts;
    // Stays -1 on an object that was never decoded; decoding sets it to the class version found in
    // the archive.
    int32_t decodedVersion = -1;
    // The version this object writes. It is not a field of its own in the archive but comes back
    // through decodedVersion.
    int32_t version = 3;

    Person() = default;
    explicit Person(KeyedUnarchiver& u)
        : small(u.decodeInt32("small")),
          userId(u.decodeInt64("userId")),
          score(u.decodeDouble("score")),
          verified(u.decodeBool("verified")),
          name(u.decodeString("name")),
          joined(u.decodeDate("joined")),
          avatar(u.decodeData("avatar")),
          tags(u.decodeValue("tags")),
          settings(u.decodeValue("settings")),
          primary(u.decodeObjectOfClass<Account>("primary")),
          accounts(u.decodeObjectsOfClass<Account>("accounts")),
          decodedVersion(u.classVersion()) {}
    std::string className() const override { return "TestPerson"; }
    int32_t classVersion() const override { return version; }
    void encode(KeyedArchiver& a) const override {
        a.encodeInt32(small, "small");
        a.encodeInt64(userId, "userId");
        a.encodeDouble(score, "score");
        a.encodeBool(verified, "verified");
        a.encodeString(name, "name");
        // An absent date writes no key at all, and the missing key reads back as no date.
        if (joined) a.encodeDate(*joined, "joined");
        a.encodeData(avatar, "avatar");
        a.encodeValue(tags, "tags");
        a.encodeValue(settings, "settings");
        a.encodeObject(primary, "primary");
        a.encodeObjects(accounts, "accounts");
    }
};

// An older writer of the same class name that still carries a "password" field.
struct OldPerson : Archivable {
    // The same name as Person, so the registry builds a Person from what this type wrote.
    std::string className() const override { return "TestPerson"; }
    void encode(KeyedArchiver& a) const override {
        a.encodeString("Ann", "name");
        // Person never asks for this key, so the reader has to pass over it.
        a.encodeString("hunter2", "password");
        a.encodeInt64(5, "userId");
    }
};

// Its class name is never registered, so archiving works and only reading can fail.
struct Unregistered : Archivable {
    std::string className() const override { return "NobodyRegisteredMe"; }
    void encode(KeyedArchiver& a) const override { a.encodeInt32(1, "x"); }
};

// Encodes itself as its own child: a cycle the archiver must cut.
struct Loop : Archivable {
    std::string className() const override { return "TestAccount"; }
    // Under the name TestAccount the cut archive can still be decoded: Account does not ask for
    // "self" and takes defaults for its missing keys.
    void encode(KeyedArchiver& a) const override { a.encodeObject(this, "self"); }
};

class KeyedArchiveTest : public test::TestHomeTest {
protected:
    // Runs before each test and so restores TestAccount after a test that put another factory
    // under that name.
    void SetUp() override {
        ArchiveRegistry::registerClass<Account>("TestAccount");
        ArchiveRegistry::registerClass<Person>("TestPerson");
    }
};

// Fills each field with a value that a careless encoding would spoil: integer limits, a fraction
// with no exact binary form, text with quotes, a newline and a non-ASCII letter, and bytes with 0
// and 0xFF.
Person fullPerson() {
    Person p;
    p.small = std::numeric_limits<int32_t>::min();
    p.userId = std::numeric_limits<int64_t>::max();
    p.score = -0.1;
    p.verified = true;
    p.name = "Zoë \"quoted\" \n";
    p.joined = Date::fromMillis(1480000000123);
    p.avatar = Bytes{0, 1, 0xFE, 0xFF};
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through double would give
    // ...992. The list also mixes kinds and ends with a null.
    p.tags = Value::array({Value("a"), Value(int64_t(9007199254740993)), Value(2.5), Value(true), Value()});
    Value settings = Value::dictionary();
    // Dates and bytes inside a Value take another way than encodeDate and encodeData, so they are
    // tried here as well.
    settings.set("when", Date::fromSeconds(12.5));
    settings.set("bytes", Bytes{9});
    settings.set("nested", Value::array({Value::dictionary({{"k", Value("v")}})}));
    p.settings = settings;
    p.primary = std::make_shared<Account>(5, "fbuser", true);
    p.accounts = {std::make_shared<Account>(6, "tw", false), std::make_shared<Account>(7, "ig", true)};
    return p;
}

// Compares nested accounts by content, since decoding makes new objects with other addresses. The
// decoded version is left to the caller.
void expectSame(const Person& a, const Person& b) {
    EXPECT_EQ(a.small, b.small);
    EXPECT_EQ(a.userId, b.userId);
    EXPECT_EQ(a.score, b.score);
    EXPECT_EQ(a.verified, b.verified);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.joined, b.joined);
    EXPECT_EQ(a.avatar, b.avatar);
    EXPECT_EQ(a.tags, b.tags);
    EXPECT_EQ(a.settings, b.settings);
    // An ASSERT returns from this helper, so a pointer that is null on one side only is not
    // dereferenced below.
    ASSERT_EQ(bool(a.primary), bool(b.primary));
    if (a.primary) {
        EXPECT_EQ(a.primary->mediaType, b.primary->mediaType);
        EXPECT_EQ(a.primary->nickName, b.primary->nickName);
        EXPECT_EQ(a.primary->isAutoPublish, b.primary->isAutoPublish);
    }
    // Equal sizes are required first, because the loop indexes both lists with one counter.
    ASSERT_EQ(a.accounts.size(), b.accounts.size());
    for (size_t i = 0; i < a.accounts.size(); ++i) {
        EXPECT_EQ(a.accounts[i]->mediaType, b.accounts[i]->mediaType);
        EXPECT_EQ(a.accounts[i]->nickName, b.accounts[i]->nickName);
    }
}

// Bitwise CRC-32 in the reflected form, eight shifts per byte and no table. It has to agree with
// the checksum the archive uses, or resealed data would be refused before parsing. With n = 0 the
// loop is skipped and the two inversions cancel to 0.
uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// Rewrites the header's length and checksum so a mutated payload reaches the parser.
void reseal(Bytes& b) {
    // The header takes 13 bytes: four of magic, one of version, four of length and four of
    // checksum. A shorter buffer has no room for them and is left alone.
    if (b.size() < 13) return;
    // Both cover the payload only: a buffer of 20 bytes has a length field of 7.
    uint32_t len = uint32_t(b.size() - 13), crc = crc32(b.data() + 13, b.size() - 13);
    // Lowest byte first: a length of 300, or 0x12C, is stored as 2C 01 00 00 in bytes 5 to 8. The
    // checksum follows in the same order in bytes 9 to 12.
    for (int i = 0; i < 4; ++i) b[5 + i] = uint8_t(len >> (8 * i));
    for (int i = 0; i < 4; ++i) b[9 + i] = uint8_t(crc >> (8 * i));
}

TEST_F(KeyedArchiveTest, EveryFieldKindAndNestedObjectsRoundTrip) {
    Person p = fullPerson();
    auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<Person>(KeyedArchiver::archivedData(p));
    ASSERT_TRUE(decoded.ok()) << decoded.error().debugDescription();
    expectSame(p, **decoded);
    EXPECT_EQ((*decoded)->decodedVersion, 3);
}

TEST_F(KeyedArchiveTest, FileRoundTripIsAtomicAndOwnerOnly) {
    Person p = fullPerson();
    std::string path = home_.file("user.archive");
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(p, path).ok());
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto decoded = KeyedUnarchiver::unarchiveObjectOfClassWithFile<Person>(path);
    ASSERT_TRUE(decoded.ok());
    expectSame(p, **decoded);
    // A file written through a temporary name must leave no such name behind in the folder.
    auto names = FileManager::contentsOfDirectory(home_.path());
    ASSERT_TRUE(names.ok());
    for (auto& n : *names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;

    // A file that is not there has its own error code, so callers can tell a first run from a
    // damaged archive.
    auto missing = KeyedUnarchiver::unarchiveObjectWithFile(home_.file("absent.archive"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(kFoundationErrorDomain, FoundationErrorCode::NotFound));
}

TEST_F(KeyedArchiveTest, UnknownKeysAreSkippedAndMissingKeysReadEmpty) {
    // An archive of OldPerson lacks most of Person's keys and has one that Person does not know.
    auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<Person>(KeyedArchiver::archivedData(OldPerson()));
    ASSERT_TRUE(decoded.ok());
    const Person& p = **decoded;
    EXPECT_EQ(p.name, "Ann");
    EXPECT_EQ(p.userId, 5);
    EXPECT_EQ(p.small, 0);
    EXPECT_EQ(p.score, 0);
    EXPECT_FALSE(p.verified);
    EXPECT_EQ(p.joined, std::nullopt);
    EXPECT_TRUE(p.avatar.empty());
    EXPECT_TRUE(p.tags.isNull());
    EXPECT_EQ(p.primary, nullptr);
    EXPECT_TRUE(p.accounts.empty());
    // OldPerson does not override classVersion, and its archive reads back as version 0, not as
    // the -1 of an undecoded object.
    EXPECT_EQ(p.decodedVersion, 0);
}

TEST_F(KeyedArchiveTest, NumbersConvertOnReadAndOtherKindsReadEmpty) {
    // Writes the fields that Probe, under the same class name, reads back as other kinds.
    struct Fields : Archivable {
        std::string className() const override { return "TestFields"; }
        void encode(KeyedArchiver& a) const override {
            a.encodeInt64(int64_t(1) << 40, "big");
            a.encodeDouble(2.75, "dbl");
            a.encodeBool(true, "yes");
            a.encodeString("12", "text");
            a.encodeDouble(1e300, "huge");
        }
    };
    // Asks for each field as a different kind than was written and keeps the results for the
    // checks below. An archive is only read inside such a constructor, hence the extra type.
    struct Probe : Archivable {
        explicit Probe(KeyedUnarchiver& u) {
            big32 = u.decodeInt32("big");
            dblAsInt = u.decodeInt64("dbl");
            yesAsDouble = u.decodeDouble("yes");
            textAsInt = u.decodeInt64("text");
            textAsData = u.decodeData("text");
            intAsString = u.decodeString("big");
            hugeAsInt = u.decodeInt64("huge");
            keys = u.allKeys();
        }
        std::string className() const override { return "TestFields"; }
        void encode(KeyedArchiver&) const override {}
        int32_t big32;
        int64_t dblAsInt, textAsInt, hugeAsInt;
        double yesAsDouble;
        Bytes textAsData;
        std::string intAsString;
        std::vector<std::string> keys;
    };
    ArchiveRegistry::registerClass<Probe>("TestFields");
    auto r = KeyedUnarchiver::unarchiveObjectOfClass<Probe>(KeyedArchiver::archivedData(Fields()));
    // Done before the ASSERT, which could leave the test early and keep the name registered for
    // later tests.
    ArchiveRegistry::unregisterClass("TestFields");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)->big32, 0);  // low 32 bits of 2^40
    // 2.75 loses its fraction and is not rounded up to 3.
    EXPECT_EQ((*r)->dblAsInt, 2);
    EXPECT_EQ((*r)->yesAsDouble, 1.0);
    // The text "12" is not parsed as a number; only number and bool kinds convert into each other
    // here.
    EXPECT_EQ((*r)->textAsInt, 0);
    EXPECT_TRUE((*r)->textAsData.empty());
    EXPECT_EQ((*r)->intAsString, "");
    // 1e300 does not fit into 64 bits. A plain cast would be undefined behaviour in C++, so the
    // reader has to test the range first.
    EXPECT_EQ((*r)->hugeAsInt, 0);
    // Keys come back sorted, not in the order written, which was big, dbl, yes, text, huge.
    EXPECT_EQ((*r)->keys, (std::vector<std::string>{"big", "dbl", "huge", "text", "yes"}));
}

TEST_F(KeyedArchiveTest, UnregisteredClassFailsTheWholeArchive) {
    // Puts the unknown class one level down, inside a root whose name is registered, to show that
    // a bad child is not quietly turned into null.
    struct Holder : Archivable {
        std::string className() const override { return "TestPerson"; }
        void encode(KeyedArchiver& a) const override {
            Unregistered u;
            a.encodeObject(&u, "primary");
        }
    };
    for (const Bytes& data : {KeyedArchiver::archivedData(Unregistered()), KeyedArchiver::archivedData(Holder())}) {
        auto r = KeyedUnarchiver::unarchiveObject(data);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().is(kFoundationErrorDomain, FoundationErrorCode::UnknownClass));
    }
    // This archive is valid and its class is known, but the root is an Account where a Person was
    // asked for.
    auto wrongRoot = KeyedUnarchiver::unarchiveObjectOfClass<Person>(KeyedArchiver::archivedData(Account(1, "x", false)));
    EXPECT_FALSE(wrongRoot.ok());
}

TEST_F(KeyedArchiveTest, DecoderCanRefuseItsData) {
    // Replaces the fixture's factory for this name with one that can refuse.
    ArchiveRegistry::registerClass("TestAccount", [](KeyedUnarchiver& u) -> std::shared_ptr<Archivable> {
        // The call records the error and the lambda still goes on to return an object, so the
        // recorded error must win. The constructor then reads "mediaType" a second time, which
        // works because reading a key does not use it up.
        if (u.decodeInt32("mediaType") > 10) u.failWithError(Error::invalidArgument("media type out of range"));
        return std::make_shared<Account>(u);
    });
    auto bad = KeyedUnarchiver::unarchiveObject(KeyedArchiver::archivedData(Account(99, "x", false)));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), int64_t(BaseErrorCode::InvalidArgument));
    EXPECT_TRUE(KeyedUnarchiver::unarchiveObject(KeyedArchiver::archivedData(Account(3, "x", false))).ok());

    // A factory that returns null without naming an error must fail the archive as well.
    ArchiveRegistry::registerClass("TestAccount", [](KeyedUnarchiver&) { return std::shared_ptr<Archivable>(); });
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObject(KeyedArchiver::archivedData(Account(3, "x", false))).ok());
}

TEST_F(KeyedArchiveTest, EveryTruncationAndEveryFlippedByteGivesAnError) {
    const Bytes good = KeyedArchiver::archivedData(fullPerson());
    // Runs from the empty buffer up to one byte short of the whole.
    for (size_t len = 0; len < good.size(); ++len) {
        Bytes cut(good.begin(), good.begin() + long(len));
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObject(cut).ok()) << "length " << len;
    }
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes damaged = good;
        // The XOR mask is not zero, so the byte really changes each time. This covers header and
        // payload alike, and a CRC-32 detects any change confined to a single byte.
        damaged[i] ^= 0x5A;
        auto r = KeyedUnarchiver::unarchiveObject(damaged);
        ASSERT_FALSE(r.ok()) << "byte " << i;
        EXPECT_EQ(r.error().domain(), kFoundationErrorDomain);
    }
    // One byte too many is refused as well: the data must end exactly where the header says.
    Bytes extra = good;
    extra.push_back(0);
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObject(extra).ok());
}

// Random mutations with a valid header and checksum reach the parser itself: each must decode
// or fail cleanly (the sanitizers catch any out-of-bounds read).
TEST_F(KeyedArchiveTest, ResealedRandomMutationsNeverCrash) {
    const Bytes good = KeyedArchiver::archivedData(fullPerson());
    // The fixed seed makes each run try the same mutations, so a failure can be repeated.
    std::mt19937 rng(20240601);
    int failures = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes b = good;
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Starts behind the 13 header bytes, since reseal rewrites length and checksum and
            // edits to the payload are what is wanted.
            size_t at = 13 + rng() % (b.size() - 13);
            switch (rng() % 4) {
            case 0: b[at] = uint8_t(rng()); break;
            case 1: b[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 2: b.erase(b.begin() + long(at)); break;
            default: b.insert(b.begin() + long(at), uint8_t(rng())); break;
            }
            // Leaves the edit loop while at least one payload byte remains. Otherwise further
            // erasing could bring the size to 13, and the modulo above would divide by zero.
            if (b.size() <= 14) break;
        }
        reseal(b);
        auto r = KeyedUnarchiver::unarchiveObject(b);
        if (!r.ok()) ++failures;
    }
    // Some mutations still decode, as a changed letter in a name does. This asks only that not all
    // of them do.
    EXPECT_GT(failures, 0);
}

TEST_F(KeyedArchiveTest, HostileLengthsAndNestingAreRefused) {
    // Puts a valid header before a handmade payload; the zeros for length and checksum are filled
    // in by reseal. Errors below therefore come from the parser and not from the checksum.
    auto sealed = [](Bytes payload) {
        Bytes b = {'R', 'H', 'K', 'A', 1, 0, 0, 0, 0, 0, 0, 0, 0};
        b.insert(b.end(), payload.begin(), payload.end());
        reseal(b);
        return b;
    };
    // A string claiming 2^63 bytes.
    Bytes hugeString = {7, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    // An array claiming a million elements with three bytes left.
    Bytes hugeArray = {9, 0xC0, 0x84, 0x3D, 0, 0, 0};
    // Arrays nested past the limit.
    Bytes deep;
    // Each pair opens an array with one element, which is the next array, so the nesting goes five
    // levels beyond the limit. The final 0 is the innermost element.
    for (int i = 0; i < kMaxArchiveDepth + 5; ++i) deep.insert(deep.end(), {9, 1});
    deep.push_back(0);
    // An object with an empty class name, and one with a key given twice.
    Bytes nameless = {11, 0, 0, 0, 0, 0, 0};
    // After the name X and four zero bytes, the 2 announces two entries, and both have the key
    // "k".
    Bytes twice = {11, 1, 'X', 0, 0, 0, 0, 2, 1, 'k', 0, 1, 'k', 0};
    // A tag nobody defined, and a future format version.
    Bytes badTag = {200};
    for (const Bytes& p : {hugeString, hugeArray, deep, nameless, twice, badTag}) {
        auto r = KeyedUnarchiver::unarchiveObject(sealed(p));
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().is(kFoundationErrorDomain, FoundationErrorCode::Corrupt)) << r.error().debugDescription();
    }
    Bytes future = sealed({0});
    // Byte 4 is the version. It lies outside the checksummed payload, so the seal stays good and
    // the version alone causes the refusal, with Unsupported rather than Corrupt.
    future[4] = 9;
    auto r = KeyedUnarchiver::unarchiveValue(future);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(kFoundationErrorDomain, FoundationErrorCode::Unsupported));
}

TEST_F(KeyedArchiveTest, ObjectCyclesAreCutAndTheArchiveStaysReadable) {
    Bytes data = KeyedArchiver::archivedData(Loop());
    EXPECT_TRUE(KeyedUnarchiver::unarchiveObject(data).ok());
}

TEST_F(KeyedArchiveTest, BareValuesRoundTripAndReferencesBecomeNull) {
    Value v = Value::dictionary();
    v.set("id", std::numeric_limits<int64_t>::min());
    v.set("pi", 3.141592653589793);
    // An empty array must come back as an array and not as null.
    v.set("empty", Value::array());
    v.set("live", Value::reference(std::make_shared<int>(3)));
    auto back = KeyedUnarchiver::unarchiveValue(KeyedArchiver::archivedValue(v));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back)["id"], v["id"]);
    EXPECT_EQ((*back)["pi"], v["pi"]);
    EXPECT_TRUE((*back)["empty"].isArray());
    // Checked apart from the null below, to tell a key kept with a null value from a key that was
    // dropped.
    EXPECT_TRUE((*back).contains("live"));
    EXPECT_TRUE((*back)["live"].isNull());
}

}  // namespace
}  // namespace rh
