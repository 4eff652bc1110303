// The component as a host finds it: registration and exports, and the open and
// close requests through the factory and through the Component Manager entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <thread>

#include "AuHost.h"

#if defined(MB2_AU_MACHO)
#include <string>
#include <vector>

#include "AppleFrameworks.h"
#include "DarwinRuntime.h"
#include "MachOLoader.h"
#endif

// Checks the loaded bundle's registration data and its exported symbols, then opens instances
// through the factory and through the Component Manager entry. AuBundle::Get loads once per
// process, so the tests here share one bundle, while each makes its own instances. The instance
// tests look at the version reply, at whether two live instances keep separate state, and at
// opening from two threads at once.
TEST(AuBundle, RegistersTheEffectUnderItsFactory) {
  const AuBundle& bundle = AuBundle::Get();
  EXPECT_EQ(bundle.description.componentType, kAudioUnitType_Effect);
  EXPECT_EQ(bundle.description.componentSubType, FourCharCodeFromString("Mrw2"));
  EXPECT_EQ(bundle.description.componentManufacturer, FourCharCodeFromString("Fnwr"));
  EXPECT_EQ(bundle.name, "fenwright: Marrowbox2");
  // 65536 is 0x00010000, the same number the entry must return to a version request in the test
  // further down.
  EXPECT_EQ(bundle.version, 65536);
  EXPECT_EQ(bundle.factoryFunction, "Marrowbox2Factory");
  EXPECT_TRUE(bundle.sandboxSafe);
  ASSERT_NE(bundle.factory, nullptr);
  ASSERT_NE(bundle.entry, nullptr);
}

TEST(AuBundle, ExportsOnlyTheFactoryAndTheEntry) {
#if defined(MB2_AU_MACHO)
  // The macOS binary's exports trie, read by the tests' loader.
  mb2::test::macho::LoadOptions inspectOnly;
  // Only the export list is read, so the image's initializers need not run.
  inspectOnly.runInitializers = false;
  inspectOnly.resolver = mb2::test::macho::cxxRuntimeSymbol;
  const mb2::test::macho::MachOImage image(AuBundle::Get().binary, mb2::test::macho::appleImports(),
                                           inspectOnly);
  EXPECT_EQ(image.exports(), (std::vector<std::string>{"_Marrowbox2Entry", "_Marrowbox2Factory"}));
#else
  // The quotes keep a path with spaces as one shell argument, and --defined-only drops the symbols
  // the binary merely imports.
  FILE* pipe = popen(("nm -D --defined-only '" + AuBundle::Get().binary + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char name[400];
    // Address and type are skipped by the starred fields and do not count as conversions, so a
    // full line yields 1. The width 399 leaves room for the terminator.
    if (std::sscanf(line, "%*s %*s %399s", name) == 1) names.insert(name);
  }
  // A failing nm shows up here as a nonzero status, not as a puzzling empty set below.
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"Marrowbox2Entry", "Marrowbox2Factory"}));
#endif
}

TEST(AuEntry, OpensAnswersVersionAndCloses) {
  AuInstance unit(Door::Entry);
  ASSERT_EQ(unit.openStatus(), noErr);
  ASSERT_NE(unit.unit()->storage, nullptr);
  EXPECT_EQ(unit.Version(), 0x00010000);
  EXPECT_EQ(unit.Close(), noErr);
}

// Both instances must be alive together: the pointers could otherwise match through reuse of freed
// memory, and b's untouched 0.5 proves that a's write stayed in a.
TEST(AuFactoryInterface, MakesOneInterfacePerInstance) {
  AuInstance a(Door::Factory), b(Door::Factory);
  ASSERT_EQ(a.openStatus(), noErr);
  ASSERT_EQ(b.openStatus(), noErr);
  EXPECT_NE(a.unit()->plugIn, b.unit()->plugIn);
  ASSERT_EQ(a.SetGlobal(3, 0.9f), noErr);
  EXPECT_EQ(b.Parameter(3), 0.5f);
}

TEST(AuEntry, OpensInstancesFromSeveralThreads) {
  const auto openAndClose = [] {
    for (int i = 0; i < 50; ++i) {
      // Each thread alternates doors, 25 openings through each, and the instance goes out of scope
      // before the next turn.
      AuInstance unit(i % 2 == 0 ? Door::Factory : Door::Entry);
      EXPECT_EQ(unit.openStatus(), noErr);
      EXPECT_EQ(unit.Parameter(9), 0.5f);
    }
  };
  std::thread a(openAndClose), b(openAndClose);
  a.join();
  b.join();
}
