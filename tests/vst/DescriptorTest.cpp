// The plug-in's entry, descriptor, identity and request answers, seen from a host.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "VstTestSupport.h"

namespace mb2::test {
namespace {

using host::Vst2Effect;

// Plays the host against the plug-in and checks what comes back, field by field, text by text and
// answer by answer. Most tests take an effect from newEffect; some tests of the entry call it
// directly with CountingHost as the callback, whose static counters need a reset before use. The
// parameterised suites send tables of requests through one test body each, so a further request
// needs only a further row. The last group turns to the host library itself and expects a
// PluginError for libraries it cannot use and for effects already closed.
TEST(Descriptor, MatchesTheDeclaredEffect) {
  auto effect = newEffect();
  const AEffect& d = *effect->effect();
  // The bytes 56 73 74 50 read 'VstP'. The number is spelled out, so the check does not depend on
  // the header's own constant.
  EXPECT_EQ(d.magic, 0x56737450);
  EXPECT_EQ(d.numPrograms, 0);
  EXPECT_EQ(d.numParams, 10);
  EXPECT_EQ(d.numInputs, 2);
  EXPECT_EQ(d.numOutputs, 2);
  EXPECT_EQ(d.flags, effFlagsCanReplacing | effFlagsProgramChunks | effFlagsCanDoubleReplacing);
  // Pins the value as well as the names: 0x10 for replacing, 0x20 for program chunks and 0x1000
  // for double replacing add up to 0x1030. A wrong constant in the header would pass the line
  // above but fail here.
  EXPECT_EQ(d.flags, 0x1030);
  EXPECT_EQ(d.initialDelay, 0);
  EXPECT_EQ(d.uniqueID, 0x6D727732);  // 'mrw2'
  EXPECT_EQ(d.version, 1);
  EXPECT_EQ(d.ioRatio, 1.0f);
  EXPECT_NE(d.object, nullptr);
  EXPECT_NE(d.dispatcher, nullptr);
  EXPECT_NE(d.process, nullptr);
  EXPECT_NE(d.setParameter, nullptr);
  EXPECT_NE(d.getParameter, nullptr);
  EXPECT_NE(d.processReplacing, nullptr);
  EXPECT_NE(d.processDoubleReplacing, nullptr);
  // Fields that belong to the host or to nobody stay zero.
  EXPECT_EQ(d.resvd1, 0);
  EXPECT_EQ(d.resvd2, 0);
  EXPECT_EQ(d.realQualities, 0);
  EXPECT_EQ(d.offQualities, 0);
  // Taking the size from the field keeps the comparison over the whole reserved area even if its
  // declaration changes length.
  const char zeros[sizeof d.future] = {};
  EXPECT_EQ(std::memcmp(d.future, zeros, sizeof zeros), 0);
}

TEST(Descriptor, DeprecatedAccumulatingProcessLeavesOutputsAlone) {
  auto effect = newEffect();
  StereoBuffer<float> in(4), out(4);
  in.left = {0.5f, 0.5f, 0.5f, 0.5f};
  // 7 differs from the input's 0.5, so both mistakes would show: overwriting would lose the 7, and
  // accumulating the left input would move it.
  out.left = {7.0f, 7.0f, 7.0f, 7.0f};
  out.right = out.left;
  auto ip = in.pointers();
  auto op = out.pointers();
  effect->effect()->process(effect->effect(), ip.data(), op.data(), 4);
  EXPECT_EQ(out.left, std::vector<float>(4, 7.0f));
  EXPECT_EQ(out.right, std::vector<float>(4, 7.0f));
}

// ---------------------------------------------------------------------------
// Entry

// Counts every call the plug-in makes to its host; answers the version query with
// a value that tests can choose.
struct CountingHost {
  // The callback is a plain function pointer and is handed no context of the test's own, so the
  // answer and the counts have to be static. They outlive a test, which is why the tests that use
  // them begin with reset().
  static inline VstIntPtr versionAnswer = 2400;
  static inline int calls = 0;
  static inline int versionQueries = 0;
  static VstIntPtr VSTCALLBACK callback(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr,
                                        void*, float) {
    ++calls;
    // The query counts as such only with a null effect, as it comes from an entry that has no
    // descriptor to show yet. A version query with an effect would raise calls alone and get 0.
    if (opcode == audioMasterVersion && effect == nullptr) {
      ++versionQueries;
      return versionAnswer;
    }
    return 0;
  }
  static void reset(VstIntPtr answer) {
    versionAnswer = answer;
    calls = 0;
    versionQueries = 0;
  }
};

TEST(Entry, RefusesAHostThatAnswersNoVersion) {
  // With 0 as the version answer the entry must return null, having asked once.
  CountingHost::reset(0);
  EXPECT_EQ(pluginLibrary()->entry()(&CountingHost::callback), nullptr);
  EXPECT_EQ(CountingHost::versionQueries, 1);
  // Without a callback there is nobody to ask; the entry must return null instead of calling
  // through the null pointer.
  EXPECT_EQ(pluginLibrary()->entry()(nullptr), nullptr);
}

// The older export beside VSTPluginMain: main_macho in a macOS binary.
#if defined(MB2_HOST_MACHO)
constexpr char kOlderEntry[] = "main_macho";
#else
constexpr char kOlderEntry[] = "main";
#endif

TEST(Entry, BothExportNamesAreTheSameFunction) {
  const auto library = pluginLibrary();
  EXPECT_EQ(library->entryName(), "VSTPluginMain");
  void* vstPluginMain = library->symbol("VSTPluginMain");
  // Has to stop the test here: were both names missing, the two null pointers would compare equal
  // below and the test would pass.
  ASSERT_NE(vstPluginMain, nullptr);
#if defined(MB2_HOST_MACHO)
  // A function of its own there, forwarding (the next test calls it).
  EXPECT_NE(library->symbol(kOlderEntry), nullptr);
#else
  EXPECT_EQ(library->symbol(kOlderEntry), vstPluginMain);
#endif
}

// After the version query the plug-in never calls its host: not while opening,
// configuring, processing, switching or closing.
TEST(Entry, AsksForTheVersionOnceAndNeverCallsTheHostAgain) {
  // Clears what earlier tests counted; the exact counts below depend on it.
  CountingHost::reset(2400);
  // Goes in through the older name, so that this export is also called and not merely found. The
  // symbol arrives as an untyped pointer and needs the cast to the entry's type.
  auto main = reinterpret_cast<VstPluginMainProc>(pluginLibrary()->symbol(kOlderEntry));
  ASSERT_NE(main, nullptr);
  AEffect* effect = main(&CountingHost::callback);
  ASSERT_NE(effect, nullptr);
  // One call in total and one version query together mean that the single call was the query.
  EXPECT_EQ(CountingHost::calls, 1);
  EXPECT_EQ(CountingHost::versionQueries, 1);

  // Sends requests straight to the descriptor's dispatcher, without the Vst2Effect wrapper,
  // because this effect was made with CountingHost as its host. Index is fixed at 0 and the
  // pointer at null.
  auto dispatch = [effect](VstInt32 opcode, VstIntPtr value = 0, float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, 0, value, nullptr, opt);
  };
  dispatch(effOpen);
  dispatch(effSetSampleRate, 0, 48000.0f);
  dispatch(effSetBlockSize, 64);
  dispatch(effMainsChanged, 1);
  StereoBuffer<float> buffer(64);
  auto p = buffer.pointers();
  // Input and output are the same channels here, so the block is processed in place.
  effect->processReplacing(effect, p.data(), p.data(), 64);
  effect->setParameter(effect, 0, 0.25f);
  dispatch(effMainsChanged, 0);
  // Closing ends the effect's life, so the pointer must not be used after this line. The count
  // below can still be read because it belongs to CountingHost.
  EXPECT_EQ(dispatch(effClose), 1);
  EXPECT_EQ(CountingHost::calls, 1);
}

TEST(Entry, EveryCallMakesAnIndependentEffect) {
  auto a = newEffect();
  auto b = newEffect();
  EXPECT_NE(a->effect(), b->effect());
  // 0.125 is different from the 0.5 a new effect starts with, so a parameter store shared by the
  // two effects would show up in b.
  a->setParameter(0, 0.125f);
  EXPECT_EQ(b->parameter(0), 0.5f);
  a->setProgramName("A");
  EXPECT_EQ(b->programName(), "Default");
}

TEST(Entry, CloseAnswersOne) {
  auto effect = newEffect();
  effect->open();
  EXPECT_EQ(effect->close(), 1);
  EXPECT_TRUE(effect->isClosed());
}

TEST(Entry, ClosingWithoutOpeningAnswersOne) {
  auto effect = newEffect();
  // No open() comes first: closing must not depend on it.
  EXPECT_EQ(effect->close(), 1);
}

// ---------------------------------------------------------------------------
// Identity texts: content, answer, and no byte beyond limit + terminator

struct TextRequest {
  const char* name;
  VstInt32 opcode;
  // The dispatcher's return value, kept apart from the text: the program name is written like the
  // others but answers 0 instead of 1.
  VstIntPtr answer;
  const char* text;
  // Longest text in characters, without the terminator.
  std::size_t limit;
};

class IdentityText : public ::testing::TestWithParam<TextRequest> {};

TEST_P(IdentityText, WritesItsTextWithinTheLimit) {
  const TextRequest& r = GetParam();
  auto effect = newEffect();
  TextBuffer buffer;
  EXPECT_EQ(effect->dispatch(r.opcode, 0, 0, buffer.data()), r.answer);
  EXPECT_EQ(buffer.text(), r.text);
  // The count depends on the limit and not on the text: "Marrowbox2" has 10 characters, yet all of
  // kVstMaxEffectNameLen + 1 bytes must have been written. One byte more would overrun a host
  // buffer of exactly that size.
  EXPECT_EQ(buffer.touched(), r.limit + 1);  // zero-filled up to and with the terminator
}

// GoogleTest needs the names that the generator in the last argument returns to be unique within
// the suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, IdentityText,
    ::testing::Values(
        TextRequest{"EffectName", effGetEffectName, 1, "Marrowbox2", kVstMaxEffectNameLen},
        TextRequest{"Vendor", effGetVendorString, 1, "fenwright", kVstMaxVendorStrLen},
        TextRequest{"Product", effGetProductString, 1, "fenwright Marrowbox2",
                    kVstMaxProductStrLen},
        TextRequest{"ProgramName", effGetProgramName, 0, "Default", kVstMaxProgNameLen}),
    CaseName());

// ---------------------------------------------------------------------------
// Answers to plain requests

struct RequestAnswer {
  const char* name;
  VstInt32 opcode;
  VstInt32 index;
  // Handed on as the dispatcher's value argument, next to index; the float argument is not part of
  // the table.
  VstIntPtr value;
  VstIntPtr answer;
};

class RequestAnswers : public ::testing::TestWithParam<RequestAnswer> {};

// Requests that carry no buffer (or whose buffer must stay untouched) get their
// fixed answer; a buffer handed along is left as it was.
TEST_P(RequestAnswers, AnswerAsDeclaredAndWriteNothing) {
  const RequestAnswer& r = GetParam();
  auto effect = newEffect();
  TextBuffer buffer;
  EXPECT_EQ(effect->dispatch(r.opcode, r.index, r.value, buffer.data()), r.answer);
  // Checked after the answer, since a request may return the right number and still have written
  // into the buffer.
  EXPECT_TRUE(buffer.untouched());
  // The effect still works afterwards.
  EXPECT_EQ(effect->effectName(), "Marrowbox2");
}

// These answers tell a host what it has loaded.
INSTANTIATE_TEST_SUITE_P(
    Identity, RequestAnswers,
    ::testing::Values(RequestAnswer{"VendorVersion", effGetVendorVersion, 0, 0, 1000},
                      RequestAnswer{"PlugCategory", effGetPlugCategory, 0, 0, kPlugCategEffect},
                      RequestAnswer{"TailSize", effGetTailSize, 0, 0, 0},
                      RequestAnswer{"VstVersion", effGetVstVersion, 0, 0, 2400},
                      RequestAnswer{"Identify", effIdentify, 0, 0, 0x4E764566},
                      RequestAnswer{"GetProgram", effGetProgram, 0, 0, 0}),
    CaseName());

// Most rows expect 0. The exceptions: parameters 0 and 9, the first and last of the ten, can be
// automated; the current MIDI program is -1; and the total sample count comes back as it was sent,
// 4096. SetProgram5 shows that a program number beyond what exists is answered like program 0.
INSTANTIATE_TEST_SUITE_P(
    Defaults, RequestAnswers,
    ::testing::Values(RequestAnswer{"CanBeAutomated0", effCanBeAutomated, 0, 0, 1},
                      RequestAnswer{"CanBeAutomated9", effCanBeAutomated, 9, 0, 1},
                      RequestAnswer{"ParameterProperties", effGetParameterProperties, 0, 0, 0},
                      RequestAnswer{"String2Parameter", effString2Parameter, 0, 0, 0},
                      RequestAnswer{"ProgramNameIndexed", effGetProgramNameIndexed, 0, 0, 0},
                      RequestAnswer{"EditGetRect", effEditGetRect, 0, 0, 0},
                      RequestAnswer{"EditOpen", effEditOpen, 0, 0, 0},
                      RequestAnswer{"EditClose", effEditClose, 0, 0, 0},
                      RequestAnswer{"EditIdle", effEditIdle, 0, 0, 0},
                      RequestAnswer{"ProcessEvents", effProcessEvents, 0, 0, 0},
                      RequestAnswer{"SetBypassOn", effSetBypass, 0, 1, 0},
                      RequestAnswer{"SetProcessPrecision64", effSetProcessPrecision, 0, 1, 0},
                      RequestAnswer{"SetProcessPrecision32", effSetProcessPrecision, 0, 0, 0},
                      RequestAnswer{"SetSpeakerArrangement", effSetSpeakerArrangement, 0, 0, 0},
                      RequestAnswer{"GetSpeakerArrangement", effGetSpeakerArrangement, 0, 0, 0},
                      RequestAnswer{"GetInputProperties", effGetInputProperties, 0, 0, 0},
                      RequestAnswer{"GetOutputProperties", effGetOutputProperties, 1, 0, 0},
                      RequestAnswer{"MidiInputChannels", effGetNumMidiInputChannels, 0, 0, 0},
                      RequestAnswer{"MidiOutputChannels", effGetNumMidiOutputChannels, 0, 0, 0},
                      RequestAnswer{"CurrentMidiProgram", effGetCurrentMidiProgram, 0, 0, -1},
                      RequestAnswer{"MidiProgramName", effGetMidiProgramName, 0, 0, 0},
                      RequestAnswer{"MidiKeyName", effGetMidiKeyName, 0, 0, 0},
                      RequestAnswer{"ShellGetNextPlugin", effShellGetNextPlugin, 0, 0, 0},
                      RequestAnswer{"StartProcess", effStartProcess, 0, 0, 0},
                      RequestAnswer{"StopProcess", effStopProcess, 0, 0, 0},
                      RequestAnswer{"TotalSampleToProcess", effSetTotalSampleToProcess, 0, 4096,
                                    4096},
                      RequestAnswer{"SetPanLaw", effSetPanLaw, 0, 1, 0},
                      RequestAnswer{"BeginLoadBank", effBeginLoadBank, 0, 0, 0},
                      RequestAnswer{"BeginSetProgram", effBeginSetProgram, 0, 0, 0},
                      RequestAnswer{"EndSetProgram", effEndSetProgram, 0, 0, 0},
                      RequestAnswer{"VendorSpecific", effVendorSpecific, 0x7FFF, 1, 0},
                      RequestAnswer{"SetProgram0", effSetProgram, 0, 0, 0},
                      RequestAnswer{"SetProgram5", effSetProgram, 0, 5, 0}),
    CaseName());

// Besides the deprecated requests this sends opcodes such as 80, 1000, -1 and both ends of the int
// range. A dispatcher that used the opcode as a table index without a range check would read out
// of bounds on these.
INSTANTIATE_TEST_SUITE_P(
    DeprecatedAndUnknown, RequestAnswers,
    ::testing::Values(
        RequestAnswer{"GetVu", effGetVu, 0, 0, 0}, RequestAnswer{"EditDraw", effEditDraw, 0, 0, 0},
        RequestAnswer{"EditMouse", effEditMouse, 0, 0, 0},
        RequestAnswer{"EditKey", effEditKey, 0, 0, 0},
        RequestAnswer{"EditTop", effEditTop, 0, 0, 0},
        RequestAnswer{"EditSleep", effEditSleep, 0, 0, 0},
        RequestAnswer{"NumProgramCategories", effGetNumProgramCategories, 0, 0, 0},
        RequestAnswer{"CopyProgram", effCopyProgram, 0, 0, 0},
        RequestAnswer{"ConnectInput", effConnectInput, 0, 1, 0},
        RequestAnswer{"ConnectOutput", effConnectOutput, 1, 1, 0},
        RequestAnswer{"CurrentPosition", effGetCurrentPosition, 0, 0, 0},
        RequestAnswer{"DestinationBuffer", effGetDestinationBuffer, 0, 0, 0},
        RequestAnswer{"BlockSizeAndSampleRate", effSetBlockSizeAndSampleRate, 0, 512, 0},
        RequestAnswer{"ErrorText", effGetErrorText, 0, 0, 0},
        RequestAnswer{"Idle", effIdle, 0, 0, 0}, RequestAnswer{"GetIcon", effGetIcon, 0, 0, 0},
        RequestAnswer{"SetViewPosition", effSetViewPosition, 0, 0, 0},
        RequestAnswer{"KeysRequired", effKeysRequired, 0, 0, 0},
        RequestAnswer{"Opcode80", 80, 0, 0, 0}, RequestAnswer{"Opcode1000", 1000, 3, 3, 0},
        RequestAnswer{"OpcodeMinus1", -1, 0, 0, 0}, RequestAnswer{"OpcodeMax", INT_MAX, -1, -1, 0},
        RequestAnswer{"OpcodeMin", INT_MIN, 0, 0, 0}),
    CaseName());

// Requests whose buffer is missing answer without touching memory.
TEST(Requests, MissingBuffersAreNoCrash) {
  auto effect = newEffect();
  for (VstInt32 opcode :
       {effGetProgramName, effSetProgramName, effGetParamLabel, effGetParamDisplay, effGetParamName,
        effGetChunk, effSetChunk, effGetEffectName, effGetVendorString, effGetProductString,
        effCanDo, effGetProgramNameIndexed, effString2Parameter, effGetParameterProperties,
        effEditGetRect, effGetSpeakerArrangement}) {
    // The 40 gives effSetChunk a plausible byte count, so the null pointer is the one reason left
    // to refuse. The opcode is added to the message because all rounds of the loop share this
    // line.
    EXPECT_EQ(effect->dispatch(opcode, 0, 40, nullptr), 0) << "opcode " << opcode;
  }
  // The list includes effSetProgramName and effSetChunk, which could have changed the state. Name
  // and parameter still have their starting values, so the refused requests left these alone.
  EXPECT_EQ(effect->programName(), "Default");
  EXPECT_EQ(effect->parameter(0), 0.5f);
}

// The sample-rate, block-size and switching requests answer 0 and accept any
// value the host sends.
TEST(Requests, HostSettingsAnswerZero) {
  auto effect = newEffect();
  EXPECT_EQ(effect->dispatch(effOpen), 0);
  // The rate travels in the float argument, while block size and the on/off switch travel in the
  // integer value.
  EXPECT_EQ(effect->dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f), 0);
  EXPECT_EQ(effect->dispatch(effSetSampleRate, 0, 0, nullptr, -1.0f), 0);
  EXPECT_EQ(effect->dispatch(effSetBlockSize, 0, 4096), 0);
  EXPECT_EQ(effect->dispatch(effSetBlockSize, 0, -5), 0);
  EXPECT_EQ(effect->dispatch(effMainsChanged, 0, 1), 0);
  EXPECT_EQ(effect->dispatch(effMainsChanged, 0, 0), 0);
  // 7 is neither of the usual switch values 0 and 1.
  EXPECT_EQ(effect->dispatch(effMainsChanged, 0, 7), 0);
}

// ---------------------------------------------------------------------------
// canDo

struct CanDoCase {
  const char* text;
  // 1 means yes and -1 means no. In VST 2 a 0 would mean "don't know", which this plug-in is not
  // expected to answer to any row.
  VstIntPtr answer;
};

class CanDo : public ::testing::TestWithParam<CanDoCase> {};

TEST_P(CanDo, AnswersYesOnlyForExactKnownStrings) {
  auto effect = newEffect();
  // The quotes in the message make leading and trailing spaces visible, as in "plugAsSend ".
  EXPECT_EQ(effect->canDo(GetParam().text), GetParam().answer) << '"' << GetParam().text << '"';
}

// Apart from the three known strings, several rows are near misses: another case, a space before
// or after, a cut-off end, a missing first letter and an extra last one. They catch a comparison
// that ignores case, trims, or looks at a prefix only.
INSTANTIATE_TEST_SUITE_P(Capabilities, CanDo,
                         ::testing::Values(CanDoCase{"plugAsChannelInsert", 1},
                                           CanDoCase{"plugAsSend", 1}, CanDoCase{"x2in2out", 1},
                                           CanDoCase{"2in2out", -1}, CanDoCase{"plugassend", -1},
                                           CanDoCase{"plugAsSend ", -1},
                                           CanDoCase{" plugAsSend", -1}, CanDoCase{"plugAs", -1},
                                           CanDoCase{"", -1}, CanDoCase{"receiveVstMidiEvent", -1},
                                           CanDoCase{"receiveVstEvents", -1},
                                           CanDoCase{"bypass", -1}, CanDoCase{"x2in2outx", -1}));

// ---------------------------------------------------------------------------
// The host library's own errors

TEST(HostLibrary, ReportsAMissingFile) {
  // Uses try and catch instead of EXPECT_THROW because the message is checked too: it must name
  // the path, so that a user can tell which file failed. An exception of another type is not
  // caught here and fails the test.
  try {
    host::Vst2Library library("/nonexistent/NoSuchPlugin.so");
    FAIL() << "loaded a missing file";
  } catch (const host::PluginError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/NoSuchPlugin.so"), std::string::npos)
        << error.what();
  }
}

TEST(HostLibrary, ReportsALibraryWithoutEntry) {
  try {
    // A library that loads but exports neither entry name; the message must mention both names
    // that were tried.
    host::Vst2Library library(MB2_NO_ENTRY_PLUGIN_PATH);
    FAIL() << "found an entry";
  } catch (const host::PluginError& error) {
    EXPECT_NE(std::string(error.what()).find("neither VSTPluginMain nor main"), std::string::npos)
        << error.what();
  }
}

TEST(HostLibrary, ReportsAWrongMagic) {
  // Loaded outside the try block, because loading must succeed. The error is expected only when
  // the effect is made and its descriptor turns out to start with 'PtsV' instead of 'VstP'.
  auto library = std::make_shared<const host::Vst2Library>(MB2_WRONG_MAGIC_PLUGIN_PATH);
  try {
    Vst2Effect effect(library);
    FAIL() << "accepted a wrong magic";
  } catch (const host::PluginError& error) {
    EXPECT_NE(std::string(error.what()).find("wrong magic"), std::string::npos) << error.what();
  }
}

TEST(HostLibrary, ReportsAnEntryThatReturnsNothing) {
  auto library = std::make_shared<const host::Vst2Library>(MB2_NULL_EFFECT_PLUGIN_PATH);
#if !defined(_WIN32)
  // Outside Windows this library exports its entry only as main, so the test also covers the
  // fallback to the older name.
  EXPECT_EQ(library->entryName(), "main");  // found under the older name
#endif
  // Finding the entry is not enough: the call returns null, and the wrapper must throw before it
  // reads a descriptor.
  EXPECT_THROW(Vst2Effect effect(library), host::PluginError);
}

TEST(HostLibrary, RefusesRequestsAfterClose) {
  auto effect = newEffect();
  effect->close();
  // A plug-in may free its descriptor on effClose, so the wrapper has to refuse by itself and not
  // forward the request. The same holds for a second close.
  EXPECT_THROW(effect->dispatch(effGetVendorVersion), host::PluginError);
  EXPECT_THROW(effect->close(), host::PluginError);
}

}  // namespace
}  // namespace mb2::test
