// Own files too large to read while a click waits are read on threads of their own; what the browser
// shows once they are in is what it shows when they are read at once.
#include "library/technical/TechnicalIndexReads.h"
#include "tests/library/support/AlbumBrowserProbe.h"
#include "tests/library/support/BrowserFixture.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

using namespace lumentide;
using namespace lumentide::ui;

namespace
{
// An index file of the records, padded past the size read at once (spaces inside the root element).
void writeLargeIndex(const juce::String& album, const juce::Array<TechnicalTrackInfo>& records, bool cutShort = false,
                     const juce::String& key = {})
{
    auto text = technicalIndexText(album, records, key);
    const auto end = text.lastIndexOf("</technical>");
    text =
        text.substring(0, end) + juce::String::repeatedString(" ", 2 * inlineTechnicalIndexBytes) + text.substring(end);
    if (cutShort)
        text = text.dropLastCharacters(4);
    const auto file = AlbumBrowserProbe::technicalIndexFile(album);
    ASSERT_TRUE(file.replaceWithText(text));
    ASSERT_GT(file.getSize(), inlineTechnicalIndexBytes);
}

TechnicalTrackInfo pcm(int rate, int bits) { return {"FLAC", rate, bits, 2, 60.0, 1000, 0, true}; }
} // namespace

using LargeOwnFiles = test::BrowserFixture;

// The format and the offline collection filters decide albums with a large index once its answers
// are in, as they decide a small one at once; a file written since is read again.
TEST_F(LargeOwnFiles, FiltersDecideAlbumsWithALargeIndexOnceItsAnswersAreIn)
{
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    const juce::StringArray albums{"/Music/Small HiRes", "/Music/Large HiRes", "/Music/Large CD", "/Music/Large cut",
                                   "/Music/Large none"};
    juce::Array<TechnicalTrackInfo> hiRes{pcm(96000, 24)}, cd{pcm(44100, 16)};
    ASSERT_TRUE(AlbumBrowserProbe::technicalIndexFile(albums[0]).replaceWithText(technicalIndexText(albums[0], hiRes)));
    writeLargeIndex(albums[1], hiRes);
    writeLargeIndex(albums[2], cd);
    writeLargeIndex(albums[3], hiRes, true);
    probe.showAlbums("/Music", albums);

    const auto decided = [&](int filter)
    {
        probe.setFormatFilter(filter);
        EXPECT_TRUE(
            test::runMessageLoopUntil([&] { return !probe.filtering() && probe.indexReadsPending() == 0; }, 30000));
        return probe.visibleAlbums();
    };
    EXPECT_EQ(decided(1), juce::Array<int>({0, 1})) << "Hi-Res";
    EXPECT_EQ(decided(7), juce::Array<int>({0, 1, 2})) << "PCM";
    EXPECT_EQ(decided(1), juce::Array<int>({0, 1})) << "answers kept";

    writeLargeIndex(albums[1], cd);
    AlbumBrowserProbe::technicalIndexFile(albums[1]).setLastModificationTime(juce::Time::getCurrentTime()
                                                                             + juce::RelativeTime::seconds(5));
    EXPECT_EQ(decided(1), juce::Array<int>({0})) << "written since";
}

// An album whose index is large shows the index's records once they are read on a worker, and one
// whose large index no longer matches its tracks is probed there and its index written again.
TEST_F(LargeOwnFiles, AnOpenAlbumWithALargeIndexShowsItsRecordsOnceRead)
{
    const auto album = music.file("Box Set");
    for (const char* name : {"01.wav", "02.wav"})
        ASSERT_TRUE(
            test::writeBytes(album.getChildFile(name), test::pcmWav(44100, 2, 16, std::vector<int32_t>(441, 0))));
    auto browser = makeBrowser();
    AlbumBrowserProbe probe(*browser);
    probe.showAlbums(music.folder().getFullPathName(), {album.getFullPathName()});

    const struct
    {
        const char* what;
        juce::Array<TechnicalTrackInfo> stored, shown;
    } cases[] = {
        {"current", {pcm(96000, 24), pcm(192000, 24)}, {pcm(96000, 24), pcm(192000, 24)}},
        {"stale", {pcm(96000, 24)}, {}},
    };
    for (const auto& c : cases)
    {
        // Written for the album's files as they are: "stale" holds a record fewer.
        writeLargeIndex(album.getFullPathName(), c.stored, false,
                        trackListKey(album.getFullPathName(), albumTrackFiles(album)));
        probe.openAlbumAt(0);
        EXPECT_TRUE(probe.openAlbumRecords().isEmpty()) << c.what << ": read on a worker";
        ASSERT_TRUE(test::runMessageLoopUntil([&] { return !probe.openAlbumRecords().isEmpty(); }, 30000)) << c.what;
        juce::Array<TechnicalTrackInfo> expected = c.shown;
        if (expected.isEmpty())
            for (const auto& track : probe.tracks())
                expected.add(probeTechnicalInfo(track.getFullPathName()));
        EXPECT_EQ(probe.openAlbumRecords(), expected) << c.what;
        juce::Array<TechnicalTrackInfo> stored;
        EXPECT_TRUE(probe.readTechnical(album.getFullPathName(), stored)) << c.what;
        EXPECT_EQ(stored, expected) << c.what;
    }
}

// The recent filter and the open album's sessions, shown while a large history is still read, are
// shown again once it is in.
TEST_F(LargeOwnFiles, RecentAlbumsShowOnceALargeHistoryIsIn)
{
    const auto album = music.file("Played");
    ASSERT_TRUE(album.createDirectory());
    juce::String text = "<listeningHistory version=\"1\"><album path=\"" + album.getFullPathName()
                        + "\" sessions=\"3\" trackStarts=\"4\" seconds=\"100\" lastPlayedMs=\""
                        + juce::String(juce::Time::currentTimeMillis() - 86400000) + "\"/>";
    text += juce::String::repeatedString(" ", 2 * TransportModel::inlineHistoryReadBytes) + "</listeningHistory>";
    ASSERT_TRUE(TransportModel::listeningHistoryFile().replaceWithText(text));

    juce::WaitableEvent open{true};
    TransportModel::historyReadGateForTesting = [&open] { open.wait(60000); };
    model.reset();
    model = std::make_unique<TransportModel>();
    model->stopTimer();
    auto browser = makeBrowser(LibraryLaunchMode::Recent);
    AlbumBrowserProbe probe(*browser);
    probe.showAlbums(music.folder().getFullPathName(), {album.getFullPathName()});
    test::runMessageLoopUntil([&] { return !probe.filtering(); });
    EXPECT_TRUE(probe.visibleAlbums().isEmpty()) << "not yet read";
    probe.openAlbumAt(0);
    EXPECT_FALSE(probe.summary().getText().contains("SESSIONS"));

    open.signal();
    ASSERT_TRUE(
        test::runMessageLoopUntil([&] { return !model->listeningHistoryReading() && !probe.filtering(); }, 30000));
    TransportModel::historyReadGateForTesting = nullptr;
    EXPECT_EQ(probe.visibleAlbums(), juce::Array<int>({0}));
    EXPECT_TRUE(probe.summary().getText().contains("3 SESSIONS")) << probe.summary().getText();
}
