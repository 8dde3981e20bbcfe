// What the library reads from album folders and its own index folder, written by someone else:
// named pipes under track and cover names, nested XML, cache lines naming folders elsewhere.
#include "library/scan/AlbumArtwork.h"
#include "library/scan/AlbumCache.h"
#include "library/scan/AlbumTags.h"
#include "library/scan/FileTags.h"
#include "library/reference/ReferenceMoment.h"
#include "library/technical/TechnicalIndex.h"
#include "platform/shell/ShellThumbnail.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
// All the openings come first and then all the closings, so each element sits inside the one
// before it; with depth 3 the third is three levels down. Alternating the two would give three
// siblings instead.
juce::String nested(const juce::String& open, const juce::String& close, int depth)
{
    return juce::String::repeatedString(open, depth) + juce::String::repeatedString(close, depth);
}
} // namespace

// Opening a named pipe for reading normally waits until a writer opens it, so a reader that does
// not look at the kind of file first could hang for good. The pipes carry ordinary track and cover
// names, since names are what readers choose files by.
TEST(UntrustedAlbumFiles, APipeNamedLikeATrackOrCoverNeverHoldsAReader)
{
    test::TempFolder temp;
    const auto album = temp.file("Album");
    ASSERT_TRUE(album.createDirectory());
    const auto pipe = album.getChildFile("01.flac");
    ASSERT_TRUE(test::makeNamedPipe(pipe));
    ASSERT_TRUE(test::makeNamedPipe(album.getChildFile("cover.jpg")));
    const auto path = pipe.getFullPathName();

    // The readers return different types, so each is wrapped in a closure that checks its own
    // empty answer. What is left for the loop is whether the reader came back at all.
    struct Reader
    {
        const char* name;
        std::function<void()> read;
    };
    // The closures hold path, pipe and album by reference, so they must run while this test's
    // locals are alive.
    const Reader readers[] = {
        {"technical probe", [&] { EXPECT_FALSE(probeTechnicalInfo(path).valid); }},
        {"FLAC comments", [&] { EXPECT_EQ(readFlacComments(pipe).size(), 0); }},
        {"album tag", [&] { EXPECT_EQ(readAlbumTag(album, {"album"}), ""); }},
        {"desktop thumbnail", [&] { EXPECT_FALSE(platform::shellThumbnailForFile(path, 300).isValid()); }},
        {"track thumbnail", [&] { EXPECT_FALSE(loadShellThumbnail(pipe).isValid()); }},
        {"folder cover", [&] { EXPECT_FALSE(resolveCover(album.getFullPathName(), [] { return false; }).isValid()); }},
    };
    // EXPECT rather than ASSERT, so that one reader that waits does not keep the rest from being
    // tried.
    for (const auto& reader : readers)
        EXPECT_TRUE(test::returnsWithoutWaitingOnPipe(pipe, reader.read)) << reader.name;
}

TEST(UntrustedAlbumFiles, NestedIndexFilesAreRefusedWithoutACrash)
{
    test::TempFolder temp;
    // Each opening has its closing, so it is the depth that is tested: 100000 levels can exhaust
    // the stack of a parser that calls itself once per level.
    const auto deep = nested("<track>", "</track>", 100000);
    const auto technical = temp.file("technical.xml");
    ASSERT_TRUE(technical.replaceWithText("<technical version=\"2\">" + deep + "</technical>"));
    juce::Array<TechnicalTrackInfo> records;
    EXPECT_FALSE(readTechnicalIndexFile(technical, records));

    // A WAV's iXML chunk, read for the artist index.
    const auto album = temp.file("Album");
    ASSERT_TRUE(album.createDirectory());
    // The artist stands before the nested part, so a reader that kept what it had met before
    // giving up would answer Deep. The empty answer expected below means that the document is
    // refused as a whole.
    const auto ixml = ("<BWFXML><ASWG><artist>Deep</artist>" + deep + "</ASWG></BWFXML>").toStdString();
    const auto wav = test::RiffBuilder()
                         .chunk("fmt ", test::fmtBody(1, 2, 44100, 16))
                         .chunk("iXML", {ixml.begin(), ixml.end()})
                         .chunk("data", {})
                         .build();
    ASSERT_TRUE(album.getChildFile("01.wav").replaceWithData(wav.data(), wav.size()));
    EXPECT_EQ(readAlbumTag(album, {"artist"}), "");

    // Moments of an album and the compare queue share the reader.
    EXPECT_TRUE(parseReferenceMoments("<referenceMoments>" + nested("<moment track=\"a\">", "</moment>", 100000)
                                      + "</referenceMoments>")
                    .isEmpty());
    // Other root and element names are passed in here, and the refusal must not depend on them.
    EXPECT_TRUE(parseReferenceMoments("<referenceCompare>" + deep + "</referenceCompare>", "referenceCompare", "item")
                    .isEmpty());
    // A file of the usual shape still reads.
    EXPECT_EQ(
        parseReferenceMoments(
            "<referenceMoments><moment track=\"a.flac\" seconds=\"12\" roles=\"\" note=\"&lt;3\"/></referenceMoments>")
            .size(),
        1);
}

TEST(AlbumCache, RelativeLinesThatLeaveTheirRootAreSkipped)
{
    struct Case
    {
        const char* relative;
        const char* resolved; // empty: skipped
    };
    // The path is followed part by part and may not rise above the root even on the way: A/../../B
    // is skipped, while A/../B turns back at the root and stays. A backslash separates parts too,
    // even under a root written with slashes. Parts such as ..A only contain dots and are ordinary
    // names. A leading slash, backslash or ~/ is refused rather than joined to the root.
    const Case cases[] = {
        {"../../../etc", ""},
        {"..", ""},
        {"A/../../B", ""},
        {"A\\..\\..\\B", ""},
        {"/etc", ""},
        {"\\etc", ""},
        {"~/secret", ""},
        {"A/../B", "/mnt/share/B"},
        {"./A/./B", "/mnt/share/A/B"},
        {"..A/B..", "/mnt/share/..A/B.."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveBelowRoot("/mnt/share", c.relative), c.resolved) << c.relative;
    EXPECT_EQ(resolveBelowRoot("\\\\nas\\music", "..\\x"), "");
    // The result is joined with the separator the root itself uses.
    EXPECT_EQ(resolveBelowRoot("\\\\nas\\music", "a\\b"), "\\\\nas\\music\\a\\b");

    // Of the four lines only Jazz is left. They are separated by CR LF, and the CR must not stay
    // on the name.
    EXPECT_EQ(albumsFromCacheText("REL\t../../../etc\r\nREL\tJazz\r\nREL\t/etc\r\nREL\tA/../..", "/mnt/share", true),
              juce::StringArray({"/mnt/share/Jazz"}));
}

TEST(AlbumCache, EveryLineIsNormalisedAndHeldToItsRoot)
{
    // Each line names one folder once, whatever dots it takes to get there, and only within the root:
    // for a share text letter case does not matter, as on the share itself.
    struct Case
    {
        const char* root;
        const char* line;
        const char* folder; // empty: skipped
    };
    // The root is matched by whole parts, so /mnt/sharewith is not below /mnt/share. A share path
    // takes the root's spelling for server and share and keeps its own for the rest, so NAS and
    // Music become nas and music while Jazz stays. The smb form is brought to the same shape and
    // loses its closing slash. The root itself is allowed, one step above it is not.
    const Case cases[] = {
        {"/mnt/share", "REL\tA/B/..", "/mnt/share/A"},
        {"/mnt/share", "REL\tA/B/.", "/mnt/share/A/B"},
        {"/mnt/share", "REL\tA/..", "/mnt/share"},
        {"/mnt/share", "/mnt/share/A/B/..", "/mnt/share/A"},
        {"/mnt/share", "/mnt/share/./A//B", "/mnt/share/A/B"},
        {"/mnt/share", "/mnt/share", "/mnt/share"},
        {"/mnt/share", "/mnt/share/~", "/mnt/share/~"}, // a name, not the home folder
        {"/mnt/share", "REL\tA/../~", "/mnt/share/~"},
        {"/mnt/share", "/mnt/share/..", ""},
        {"/mnt/share", "/mnt/share/../other/A", ""},
        {"/mnt/share", "/mnt/sharewith/A", ""},
        {"/mnt/share", "/etc", ""},
        {"/mnt/share", "\\\\nas\\music\\A", ""},
        {"\\\\nas\\music", "REL\tA/B/..", "\\\\nas\\music\\A"},
        {"\\\\nas\\music", "REL\t.\\x\\..", "\\\\nas\\music"},
        {"\\\\nas\\music", "\\\\NAS\\Music\\Jazz\\Live", "\\\\nas\\music\\Jazz\\Live"},
        {"\\\\nas\\music", "smb://nas/music/Jazz/", "\\\\nas\\music\\Jazz"},
        {"\\\\nas\\music", "\\\\nas\\music\\A\\..\\..\\private", ""},
        {"\\\\nas\\music", "\\\\nas\\private\\A", ""},
        {"\\\\nas\\music", "\\\\other\\music\\A", ""},
        {"\\\\nas\\music", "/etc", ""},
    };
    for (const auto& c : cases)
    {
        // Each case goes through the single-line function and the whole-text reader, which have to
        // agree.
        EXPECT_EQ(cacheLineFolder(c.root, c.line), c.folder) << c.root << " " << c.line;
        // A skipped line must give no entry at all, not a list with one empty name.
        EXPECT_EQ(albumsFromCacheText(c.line, c.root, true),
                  *c.folder == 0 ? juce::StringArray() : juce::StringArray(c.folder))
            << c.root << " " << c.line;
    }
    // A folder listed as it stands and again with dots is listed once.
    EXPECT_EQ(albumsFromCacheText("REL\tA\nREL\tA/B/..\n/mnt/share/A/.", "/mnt/share", true),
              juce::StringArray("/mnt/share/A"));
}
