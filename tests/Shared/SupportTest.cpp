// The bounded copies, the byte cursors, the text conversions, RC4 and the mutexes.
#include "Support/Bytes.h"
#include "Support/Lock.h"
#include "Support/RC4.h"
#include "Support/SafeC.h"
#include "Support/Text.h"
#include "tests/support/Library.h"
#include "tests/support/Testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

TEST(SafeC, ATextThatDoesNotFitLeavesTheDestinationEmpty)
{
    using Copy = int (*)(char*);
    const struct {
        Copy copy;
        bool succeeds;
        const char* expected;
    } cases[] = {
        {[](char* to) { return safec_strcpy_s(to, 6, "12345"); }, true, "12345"},
        {[](char* to) { return safec_strcpy_s(to, 6, "123456"); }, false, ""},
        {[](char* to) { return safec_strncpy_s(to, 6, "1234567", 5); }, true, "12345"},
        {[](char* to) { return safec_strncpy_s(to, 6, "1234567", 6); }, false, ""},
        {[](char* to) { return safec_strncpy_s(to, 6, "12", 100); }, true, "12"},
        {[](char* to) { return safec_strncpy_s(to, 6, "12", 0); }, true, ""},
        {[](char* to) { return safec_strcat_s(to, 6, "123"); }, true, "ab123"},
        {[](char* to) { return safec_strcat_s(to, 6, "1234"); }, false, ""},
        {[](char* to) { return snprintf_s_i(to, 6, "[%i]", -12) == 5 ? 0 : 1; }, true, "[-12]"},
        {[](char* to) { return snprintf_s_i(to, 6, "[%i]", -123); }, false, ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        char buffer[8] = {'a', 'b', 0, 0, 0, 0, '!', '!'};
        EXPECT_EQ(row.copy(buffer) == 0, row.succeeds);
        EXPECT_STREQ(buffer, row.expected);
        EXPECT_EQ(buffer[6], '!');
    }
}

TEST(SafeC, MemoryIsNeverWrittenBeyondTheCapacity)
{
    using Change = int (*)(std::uint8_t*);
    const struct {
        Change change;
        bool succeeds;
        const char* expected;
    } cases[] = {
        {[](std::uint8_t* to) { return safec_memcpy_s(to, 3, "abcd", 3); }, true, "61 62 63 04"},
        {[](std::uint8_t* to) { return safec_memcpy_s(to, 3, "abcd", 0); }, true, "01 02 03 04"},
        {[](std::uint8_t* to) { return safec_memcpy_s(to, 3, "abcd", 4); }, false, "00 00 00 04"},
        {[](std::uint8_t* to) { return safec_memmove_s(to, 3, to + 1, 3); }, true, "02 03 04 04"},
        {[](std::uint8_t* to) { return safec_memmove_s(to, 3, "abcd", 4); }, false, "00 00 00 04"},
        {[](std::uint8_t* to) { return safec_memset_s(to, 3, 9, 2); }, true, "09 09 03 04"},
        {[](std::uint8_t* to) { return safec_memset_s(to, 3, 9, 4); }, false, "09 09 09 04"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        Bytes buffer = {1, 2, 3, 4};
        EXPECT_EQ(row.change(buffer.data()) == 0, row.succeeds);
        EXPECT_EQ(buffer, Hex(row.expected));
    }
}

TEST(SafeC, SearchesStopAtTheCapacityAndAtTheFirstZero)
{
    const char text[] = "xRFB\0RFC";
    EXPECT_EQ(safec_strnlen_s(text, 3), 3u);
    EXPECT_EQ(safec_strstr_s(text, sizeof text, "RFB"), text + 1);
    EXPECT_EQ(safec_strstr_s(text, 3, "RFB"), nullptr);
    EXPECT_EQ(safec_strstr_s(text, sizeof text, "RFC"), nullptr);
}

TEST(SafeC, AFieldIsPaddedWithZerosOrAllZero)
{
    char field[4] = {'x', 'x', 'x', 'x'};
    EXPECT_TRUE(CopyField(field, "a"));
    EXPECT_EQ(Ascii({field, 4}), Padded("a", 4));
    EXPECT_TRUE(CopyField(field, "abc"));
    EXPECT_FALSE(CopyField(field, "abcd"));
    EXPECT_EQ(Ascii({field, 4}), Bytes(4));
}

TEST(ByteCursors, StayInsideTheirBuffer)
{
    Bytes buffer(13, 0xEE);
    ByteWriter out(buffer);
    out.u16be(0x0102).u16le(0x0304).u32be(0x05060708).u32le(0x090A0B0C);
    EXPECT_TRUE(out.ok());
    EXPECT_FALSE(out.u16be(1).u8(1).ok());
    EXPECT_EQ(buffer, Hex("0102 0403 05060708 0c0b0a09 ee"));

    ByteReader in(buffer);
    EXPECT_EQ(in.u32le(), 0x03040201u);
    EXPECT_EQ(in.u32be(), 0x05060708u);
    in.skip(4);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.u16be(), 0);
    EXPECT_EQ(in.u8(), 0);
    EXPECT_FALSE(in.ok());
}

TEST(Text, AnyBytesBecomeValidModifiedUtf8)
{
    const std::pair<const char*, const char*> cases[] = {
        {"41 c3a9 e282ac", "41 c3a9 e282ac"},
        {"f09f9880", "eda0bd edb880"}, // U+1F600 becomes its two surrogates
        {"eda0bd edb880", "eda0bd edb880"},
        {"00 c080", "c080 c080"},
        {"80 ff 41", "efbfbd efbfbd 41"},
        {"c1bf", "efbfbd efbfbd"},       // overlong
        {"41 e282", "41 efbfbd efbfbd"}, // cut inside a character
        {"f4908080", "efbfbd efbfbd efbfbd efbfbd"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(Ascii(ToModifiedUtf8(AsText(Hex(in)))), Hex(out)) << in;
    }
}

TEST(Text, Utf16SurvivesTheRoadThroughUtf8)
{
    EXPECT_EQ(Ascii(ToUtf8(u"\u00e9\U0001F600")), Hex("c3a9 f09f9880"));
    const std::u16string loneSurrogates = {0xDC00, u'a', 0xD800};
    EXPECT_EQ(ToUtf16(ToUtf8(loneSurrogates)), loneSurrogates);
}

// The 40-bit key of RFC 6229, at offsets 0 and 4096.
TEST(RC4, GivesThePublishedKeystream)
{
    const Bytes key = Hex("0102030405");
    Bytes stream(4096 + 16);
    rc4_state state;
    RC4_init(state, key.data(), key.size());
    RC4_encrypt(state, stream.data(), stream.data(), stream.size());
    EXPECT_EQ(Slice(stream, 0, 16), Hex("b2396305 f03dc027 ccc3524a 0a1118a8"));
    EXPECT_EQ(Slice(stream, 4096, 16), Hex("ff25b589 95996707 e51fbdf0 8b34d875"));
}

// A mutex that a thread has waited for may have been given a handle of the system's, which it gives back as
// it goes: records that each session makes anew must not keep one each.
template <typename Lockable>
void WaitForOneContended()
{
    Lockable mutex;
    std::unique_lock held(mutex);
    std::atomic<bool> started = false;
    std::thread waiter([&] {
        started = true;
        const std::lock_guard turn(mutex);
    });
    EXPECT_TRUE(WaitUntil([&] { return started.load(); }));
    const int withWaiter = OpenDescriptorCount();
    // A bounded look for the handle of the wait, where the system makes one.
    WaitUntil([&] { return OpenDescriptorCount() > withWaiter; }, std::chrono::milliseconds(200));
    held.unlock();
    waiter.join();
}

// The handles left after a contended wait for each of several mutexes in turn. The system makes a few objects
// of its own once, at a first use that no test can foresee: a handle kept by each mutex is one per round.
template <typename Lockable>
int HandlesLeftByContendedWaits(int rounds)
{
    const int before = OpenDescriptorCount();
    for (int round = 0; round < rounds; ++round)
        WaitForOneContended<Lockable>();
    return OpenDescriptorCount() - before;
}

TEST(Mutexes, GiveBackWhatAContendedWaitTook)
{
    constexpr int kRounds = 8;
    // The first also makes the few objects that the thread library keeps for the rest of the process.
    WaitForOneContended<Mutex>();
    EXPECT_LE(HandlesLeftByContendedWaits<Mutex>(kRounds), 2);
    EXPECT_LE(HandlesLeftByContendedWaits<RecursiveMutex>(kRounds), 2);
    EXPECT_LE(HandlesLeftByContendedWaits<TimedMutex>(kRounds), 2);
}
