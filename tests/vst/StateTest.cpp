// The 40-byte state chunk and the program name through the binary interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "VstTestSupport.h"

namespace mb2::test {
namespace {

// Copies the raw bytes of the floats, so each value takes four bytes in the machine's own order
// and ten values make a 40-byte chunk.
std::vector<unsigned char> chunkOf(const std::vector<float>& values) {
  std::vector<unsigned char> bytes(values.size() * sizeof(float));
  // An empty vector may return a null data pointer, which memcpy must not be given even for a
  // length of zero.
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Reads all ten parameters back through the interface. The callers compare the result exactly, so
// it does not suit a state that holds a NaN, which is unequal even to itself.
std::vector<float> parametersOf(host::Vst2Effect& effect) {
  std::vector<float> values;
  for (VstInt32 i = 0; i < 10; ++i) values.push_back(effect.parameter(i));
  return values;
}

TEST(Chunk, OfANewEffectIsTenHalvesInMachineOrder) {
  auto effect = newEffect();
  void* data = nullptr;
  // The call returns the size of the chunk and stores its address in data. Both are asserted, not
  // just expected, because the loop below reads 40 bytes through that pointer.
  ASSERT_EQ(effect->dispatch(effGetChunk, 0, 0, &data), 40);
  ASSERT_NE(data, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (int i = 0; i < 10; ++i) {
    // 0.5f in little-endian byte order.
    EXPECT_EQ(bytes[4 * i + 0], 0x00);
    EXPECT_EQ(bytes[4 * i + 1], 0x00);
    EXPECT_EQ(bytes[4 * i + 2], 0x00);
    EXPECT_EQ(bytes[4 * i + 3], 0x3F);
  }
}

TEST(Chunk, IsTheSameForProgramAndBankAndKeepsValuesAsStored) {
  auto effect = newEffect();
  // Both values lie outside 0..1 on purpose: setParameter stores them unclamped and the chunk must
  // show them as they are.
  effect->setParameter(1, 1.75f);
  effect->setParameter(8, -0.25f);
  const auto bank = effect->chunk(false);
  const auto program = effect->chunk(true);
  EXPECT_EQ(bank.size(), 40u);
  EXPECT_EQ(bank, program);
  EXPECT_EQ(bank, chunkOf({0.5f, 1.75f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.25f, 0.5f}));
}

// One chunk to restore. The name becomes part of the test name through CaseName, so it must be
// unique in the suite and hold only characters that are valid there.
struct RestoreCase {
  const char* name;
  std::vector<float> chunk;     // values written as the chunk
  std::size_t byteSize;         // byte count handed over (the buffer is exactly that long)
  std::vector<float> expected;  // parameters afterwards
};

class ChunkRestore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(ChunkRestore, ClampsIntoTheUnitRangeAndReadsNoFurther) {
  const RestoreCase& c = GetParam();
  auto effect = newEffect();
  effect->setProgramName("Kept");
  auto bytes = chunkOf(c.chunk);
  // Cuts the chunk in the middle of a value where the case asks for it: 39 bytes drop the last
  // byte of the tenth float.
  bytes.resize(c.byteSize);
  // A heap block of exactly byteSize bytes: a read past it is an address error
  // under the sanitizers.
  auto exact = std::make_unique<unsigned char[]>(c.byteSize == 0 ? 1 : c.byteSize);
  // An empty chunk still passes a real address, because one byte was allocated for it, but with a
  // length of zero. Nothing is copied then.
  if (c.byteSize != 0) std::memcpy(exact.get(), bytes.data(), c.byteSize);
  EXPECT_EQ(effect->setChunk(exact.get(), c.byteSize, false), 0);
  EXPECT_EQ(parametersOf(*effect), c.expected);
  EXPECT_EQ(effect->programName(), "Kept");
}

// The state of a new effect, and so also the expected result whenever a chunk holds no whole value
// or is refused.
const std::vector<float> kDefaults(10, 0.5f);

// The number of values restored is the byte count divided by four, rounded down, and at most ten.
// So 39 bytes restore nine values and the tenth stays at 0.5, 3 bytes restore none, and of the
// eleven values in 44 bytes the last, 0.75, is ignored.
INSTANTIATE_TEST_SUITE_P(
    Chunks, ChunkRestore,
    ::testing::Values(RestoreCase{"Clamped",
                                  {-0.5f, 1.5f, 0.25f, 0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 2.0f},
                                  40,
                                  {0.0f, 1.0f, 0.25f, 0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f}},
                      RestoreCase{"InfinitiesClamped",
                                  {-std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::infinity(), 0.1f, 0.2f, 0.3f, 0.4f,
                                   0.6f, 0.7f, 0.8f, 0.9f},
                                  40,
                                  {0.0f, 1.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f, 0.9f}},
                      RestoreCase{
                          "LongerChunkReadsFortyBytes",
                          {0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 0.0f, 0.75f},
                          44,
                          {0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 0.0f}},
                      // Short chunks restore the whole values they hold and leave the rest.
                      RestoreCase{"ThirtyNineBytes",
                                  {0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 0.0f},
                                  39,
                                  {0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 0.5f}},
                      RestoreCase{"OneValue",
                                  {0.125f},
                                  4,
                                  {0.125f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
                      RestoreCase{"ThreeBytes", {0.125f}, 3, kDefaults},
                      RestoreCase{"Empty", {}, 0, kDefaults}),
    CaseName());

TEST(Chunk, NaNIsRestoredAsNaN) {
  auto effect = newEffect();
  std::vector<float> values(10, 0.25f);
  values[4] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(effect->setChunk(chunkOf(values)), 0);
  // NaN is the one value that clamping does not bring into 0..1. It needs isnan because an
  // equality check on it would fail; the neighbour below shows that the other values are restored
  // as usual.
  EXPECT_TRUE(std::isnan(effect->parameter(4)));
  EXPECT_EQ(effect->parameter(3), 0.25f);
}

TEST(Chunk, WithoutDataChangesNothing) {
  auto effect = newEffect();
  EXPECT_EQ(effect->dispatch(effSetChunk, 0, 40, nullptr), 0);
  EXPECT_EQ(effect->dispatch(effSetChunk, 1, -40, nullptr), 0);
  std::vector<unsigned char> zeros(40, 0);
  // Here the pointer is valid and only the length is wrong. If the zeros were read despite it, the
  // parameters would become 0.0 and no longer match the defaults.
  EXPECT_EQ(effect->dispatch(effSetChunk, 0, -1, zeros.data()), 0);
  EXPECT_EQ(parametersOf(*effect), kDefaults);
}

TEST(Chunk, SavedStateRestoresAfterChanges) {
  auto effect = newEffect();
  // None of these equals the default 0.5 or the 0.33 written later, so a value that was not
  // restored shows up. Both ends of the range are included, since clamping must leave them exact.
  const std::vector<float> saved = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
  for (VstInt32 i = 0; i < 10; ++i) effect->setParameter(i, saved[static_cast<std::size_t>(i)]);
  const auto chunk = effect->chunk(true);
  for (VstInt32 i = 0; i < 10; ++i) effect->setParameter(i, 0.33f);
  EXPECT_EQ(effect->setChunk(chunk, true), 0);
  EXPECT_EQ(parametersOf(*effect), saved);
  // The bytes of a restored in-range chunk come back unchanged.
  EXPECT_EQ(effect->chunk(false), chunk);
}

TEST(Chunk, ValueAboveOneIsSavedAsIsAndRestoredAsOne) {
  auto effect = newEffect();
  effect->setParameter(7, 3.5f);
  const auto chunk = effect->chunk();
  float saved;
  // Parameter 7 starts at byte 7 * 4 = 28. Clamping happens on restore, not on save, so 3.5 is
  // still in the chunk and turns into 1.0 only after setChunk.
  std::memcpy(&saved, chunk.data() + 28, 4);
  EXPECT_EQ(saved, 3.5f);
  EXPECT_EQ(effect->setChunk(chunk), 0);
  EXPECT_EQ(effect->parameter(7), 1.0f);
}

TEST(Chunk, StaysValidUntilTheNextRequest) {
  auto effect = newEffect();
  void* first = nullptr;
  // The block belongs to the effect and is read here only before the next chunk request, which may
  // reuse it.
  effect->dispatch(effGetChunk, 0, 0, &first);
  effect->setParameter(0, 0.875f);  // the block handed out is not updated behind the host's back
  float top;
  std::memcpy(&top, first, 4);
  EXPECT_EQ(top, 0.5f);
  void* second = nullptr;
  effect->dispatch(effGetChunk, 1, 0, &second);
  std::memcpy(&top, second, 4);
  EXPECT_EQ(top, 0.875f);
}

// ---------------------------------------------------------------------------
// Program name

TEST(ProgramName, IsDefaultAtFirst) {
  auto effect = newEffect();
  EXPECT_EQ(effect->programName(), "Default");
}

struct NameCase {
  const char* name;
  std::string set;
  std::string expected;
};

// The parameterised cases run under the suite name Names/ProgramName, so they do not clash with
// the plain ProgramName tests.
class ProgramName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProgramName, IsCutAtTwentyFourCharactersAndTerminated) {
  auto effect = newEffect();
  std::vector<char> text(GetParam().set.begin(), GetParam().set.end());
  text.push_back('\0');  // exactly as long as the text: nothing past it may be read
  EXPECT_EQ(effect->dispatch(effSetProgramName, 0, 0, text.data()), 0);
  TextBuffer buffer;
  EXPECT_EQ(effect->dispatch(effGetProgramName, 0, 0, buffer.data()), 0);
  EXPECT_EQ(buffer.text(), GetParam().expected);
  // 24 characters and the terminator, whatever the length of the name: even for "Warm" the request
  // writes the whole field, not just the five bytes the text needs.
  EXPECT_EQ(buffer.touched(), 25u);
  // A chunk restore leaves the name alone.
  effect->setChunk(effect->chunk());
  EXPECT_EQ(effect->programName(), GetParam().expected);
}

// The thirty-character name ends at x, its 24th character. The "Bytes" case shows that bytes above
// 0x7F and the control character 0x7F come back unaltered.
INSTANTIATE_TEST_SUITE_P(
    Names, ProgramName,
    ::testing::Values(NameCase{"Short", "Warm", "Warm"}, NameCase{"Empty", "", ""},
                      NameCase{"Exactly24", "abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},
                      NameCase{"Thirty", "abcdefghijklmnopqrstuvwxyz0123",
                               "abcdefghijklmnopqrstuvwx"},
                      NameCase{"Bytes", "\xC3\xA9t\xC3\xA9 \x7F", "\xC3\xA9t\xC3\xA9 \x7F"}),
    CaseName());

// The second name is shorter than the first, so leftover characters of the first would show behind
// it if the terminator were missing.
TEST(ProgramName, ShorterNameReplacesALongerOne) {
  auto effect = newEffect();
  effect->setProgramName("abcdefghijklmnopqrstuvwxyz0123");
  effect->setProgramName("Dry");
  EXPECT_EQ(effect->programName(), "Dry");
}

}  // namespace
}  // namespace mb2::test
