// Paths as Win32 takes them: which names it would change on the way, and the
// literal path that names exactly the entry. Built into the Windows unit
// tests only, and run under Wine.
#include "platform/win32/paths_win32.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/moves_win32.h"

TEST(Win32Paths, NamesWin32WouldChange) {
  struct Case {
    const char* name;
    bool ends_in_dot_or_blank;
  };
  for (const Case& c :
       {Case{"B.ZIP.", true}, Case{"B.ZIP ", true}, Case{"B.ZIP", false},
        Case{".", false}, Case{"..", false}, Case{"", false},
        Case{"...", true}}) {
    EXPECT_EQ(EndsInDotOrBlank(c.name), c.ends_in_dot_or_blank) << c.name;
  }
}

TEST(Win32Paths, PartsOfAPath) {
  EXPECT_EQ(LastComponent("c:\\mail\\in\\a.tic"), "a.tic");
  EXPECT_EQ(LastComponent("c:a.tic"), "a.tic");
  EXPECT_EQ(LastComponent("in/a.tic"), "a.tic");
  EXPECT_EQ(DirectoryToOpen("c:\\mail\\in\\a.tic"), "c:\\mail\\in\\");
  EXPECT_EQ(DirectoryToOpen("a.tic"), ".");
  EXPECT_EQ(DirectoryOfPath("a.tic"), "");
  EXPECT_EQ(DirectoryOfPath("c:a.tic"), "c:");
  EXPECT_EQ(WithoutTrailingSeparators("c:\\mail\\in\\/"), "c:\\mail\\in");
  EXPECT_EQ(WithoutTrailingSeparators("\\\\"), "\\");
  EXPECT_EQ(DirectoryOfPath(WithoutTrailingSeparators("c:\\fe\\FIDO\\")),
            "c:\\fe\\");
}

TEST(Win32Paths, DevicesAndLiteralPaths) {
  EXPECT_TRUE(NamesADevice("c:\\mail\\in\\nul"));
  EXPECT_TRUE(NamesADevice("c:\\mail\\in\\aux.tic"));
  EXPECT_FALSE(NamesADevice("c:\\mail\\in\\news.tic"));
  EXPECT_FALSE(NamesADevice("\\\\?\\c:\\mail\\in\\nul"));

  // An ordinary name stays as it is; the others get the \\?\ form of their
  // full path, under which the name is taken as it stands.
  EXPECT_EQ(LiteralPath("c:\\mail\\in\\news.zip"), "c:\\mail\\in\\news.zip");
  EXPECT_EQ(LiteralPath("c:\\mail\\in\\news.zip."),
            "\\\\?\\c:\\mail\\in\\news.zip.");
  EXPECT_EQ(LiteralPath("c:\\mail\\in\\nul.bad"),
            "\\\\?\\c:\\mail\\in\\nul.bad");
  EXPECT_EQ(LiteralPath("\\\\server\\share\\x "),
            "\\\\?\\UNC\\server\\share\\x ");
  EXPECT_EQ(LiteralPath("\\\\?\\c:\\x."), "\\\\?\\c:\\x.");
  EXPECT_EQ(LiteralPathIn("c:\\mail\\in\\", "x."), "\\\\?\\c:\\mail\\in\\x.");
}

// Only what a run names its partial copies is swept as a dead run's partial
// copy: a sysop's file that merely looks like one stays.
TEST(Win32Paths, PartialCopyNames) {
  struct Case {
    const char* name;
    bool partial;
  };
  for (const Case& c :
       {Case{".KOB_tic.4242.0.partial.", true},
        Case{".KOB_tic.1.17.partial.", true},
        Case{".KOB_tic.4242.partial.", false},
        Case{".KOB_tic.1.2.3.partial.", false},
        Case{".KOB_tic..2.partial.", false},
        Case{".KOB_tic.1..partial.", false},
        Case{".KOB_tic.1x.2.partial.", false},
        Case{".KOB_tic.1.2.partial", false},
        Case{"a.KOB_tic.1.2.partial.", false}, Case{".KOB_tic.1.2.held", false},
        Case{"news.zip", false}}) {
    EXPECT_EQ(IsPartialCopyName(c.name), c.partial) << c.name;
  }
}
