/*
 * Holds the guide's wording in two tables that share one page index: the full text of each page
 * and the short caption of its navigation button. The overlay reads the captions once, while it
 * builds its buttons, and asks for the page text at every paint. The index is the only link
 * between the tables and the overlay, so adding, removing or moving a page means changing both
 * tables in the same way, along with guidePageCount and the overlay's accent rule, which singles
 * out page 3.
 */
#include "shell/guide/GuidePage.h"

namespace lumentide::ui
{
namespace
{
// Returns a reference into a table that lives until the program ends, so the lookup itself copies
// nothing. The function accepts any number and checks it on the way out, which lets makeGuidePage
// pass its argument straight through.
const GuidePage& pageText(int page)
{
    // Built on the first call and reused afterwards; the language makes that first initialisation
    // safe across threads. Values are matched to the fields by position: title, headline, body,
    // four step titles, four step texts, step count, tip. A step's title and text share an index,
    // so reordering one list means reordering the other. Neighbouring string pieces are joined
    // with nothing between them, so the space at the end of a piece is needed to keep words apart.
    // Too many entries fail to compile, but too few would leave the last pages empty.
    static const std::array<GuidePage, guidePageCount> pages{{
        {"WELCOME",
         "Your music. Your DAC. Your listening.",
         "Lumentide is designed so the difficult audio work disappears behind a few musical actions. Add your music "
         "once, choose a record and listen.",
         {"Add your music", "Choose a record", "Press Play", "Explore only when you want"},
         {"Open Library and add a Local folder or Network source. Lumentide builds the collection view around your own "
          "files.",
          "Browse the covers and click the record you want. The album page shows the tracks and the real digital "
          "format of your copy.",
          "Play the whole record or start from any track. Lumentide returns to the Player while the session continues.",
          "Favorites, Reference Moments, Radio and LINK are there when useful. None of them are required just to "
          "listen."},
         4,
         "START SIMPLE  |  Library > Record > Play."},
        {"NOW PLAYING",
         "Everything needed to listen. Nothing you need to manage.",
         "The Player is where Lumentide becomes your audio system: transport, the connected DAC, the current format "
         "and the sound mode all live here.",
         {"Play, pause and move through the record", "Read the format strip", "Choose how the record is presented",
          "Move between Library and Radio"},
         {"Use the central transport normally. Lumentide keeps the active album or station behind it.",
          "PCM sample rate, bit depth and DSD rate tell you what source is actually being presented.",
          "Direct, Tube, Vinyl and AURA are listening choices. You can change them without digging through settings.",
          "Library is your collection; Radio is live listening. Returning to Transport always brings you back to what "
          "is playing."},
         4,
         "TIP  |  If music is already playing, you can keep exploring the Library without losing the current session."},
        {"YOUR MUSIC",
         "Your collection should feel like a record shelf.",
         "Collection, Favorites, Playlists and Reference are four different ways to reach the same music. Sources only "
         "tell Lumentide where the files live.",
         {"Collection", "Favorites", "Playlists", "Open a record"},
         {"Browse the albums on the selected Local or Network source.",
          "Save music you love. A Favorite is personal; it does not mean critical listening.",
          "Build collections for an evening, a mood or a sequence you want to replay.",
          "Click the cover to inspect the copy, format and tracks. Press Play to start and return to the Player."},
         4,
         "REMEMBER  |  Back returns to the same records and the same scroll position you were browsing."},
        {"REFERENCE LISTENING",
         "Records you know. Passages you remember.",
         "Reference is for music you know well enough to trust when listening critically. Moments let you keep the "
         "exact passages that reveal something important to you.",
         {"Mark a Reference", "Save a Moment", "Add a listening note", "Listen again"},
         {"Use MARK AS REFERENCE on an album you know deeply. It remains separate from Favorites.",
          "While the record is playing, save the exact time of a voice, bass line, stage change or dynamic event you "
          "want to revisit.",
          "Notes are optional. Write why the passage matters: voice, bass, stage, dynamics, decay - or simply what you "
          "felt.",
          "Open the Reference album and choose a saved Moment to return directly to that passage."},
         4,
         "REFERENCE IS OPTIONAL  |  Lumentide stays a simple player if you never use it."},
        {"LISTENING MODES",
         "Four ways to experience the same recording.",
         "Lumentide keeps the mode choice close to the music. Direct is the unprocessed path; Tube, Vinyl and AURA are "
         "real-time listening treatments with different purposes.",
         {"DIRECT", "TUBE", "VINYL", "AURA"},
         {"Use the direct output path when you want the source presented without Lumentide sound processing.",
          "A valve-inspired real-time presentation built for warmth, body and a more physical character.",
          "A vinyl-inspired presentation layered on the analog-style processing path. It is an interpretation, not a "
          "vinyl rip.",
          "Room-aware processing that uses the measured room profile to adapt playback. Direct remains available "
          "whenever you want it."},
         4,
         "THE MODE IS A CHOICE  |  There is no 'best' mode. Keep the one that makes the record speak to you."},
        {"WORLD RADIO",
         "Find a station. Press Play. Keep listening.",
         "Radio is treated like music, not a control panel. Discover stations, keep your favorites and see the useful "
         "format information without managing the audio engine.",
         {"Discover", "Choose a station", "Use Filters only when needed", "Keep your favorites"},
         {"Start with Discover or search by station, city, country or genre.",
          "Select a station to see its identity, current track information and stream quality. Press Play when you are "
          "ready.",
          "Filters stay out of the way until you open them. Narrow by country, language, codec, bitrate or quality "
          "policy only when useful.",
          "Add a station to Favorites and find it again instantly from the Radio page."},
         4,
         "JUST LISTEN  |  Codec, rate and DAC details stay visible; debug and engine status stay behind the "
         "interface."},
        {"LUMENTIDE LINK",
         "Different systems. One listening session.",
         "Create a Room on one Lumentide system and join it from another Mac or Windows system. The leading system "
         "controls the programme; joined endpoints follow it.",
         {"Start music", "Create a Room", "Join from the other system", "Leave when you want"},
         {"Choose an album, track or radio station on the system that will lead the session.",
          "Create the room from the LINK controls. Lumentide prepares the room state for the other endpoint.",
          "On the other Mac or Windows PC, choose the room and Join. The audio engines and timing remain behind the "
          "interface.",
          "Leave returns that machine to independent listening without asking you to rebuild the Library."},
         4,
         "YOU OPERATE THE MUSIC  |  Lumentide operates the timing."},
        {"SOURCES & NAS",
         "Tell Lumentide where your music lives.",
         "A Source is simply a place containing music. It can be a local folder, removable storage or a saved network "
         "location. Removing a Source never deletes the music itself.",
         {"Add a local source", "Add a network source", "Open a saved source", "Refresh only when needed"},
         {"Choose + SOURCE and point Lumentide at the folder that contains your records.",
          "For a NAS, add the network share and credentials when required. Once saved, it stays part of Your Music.",
          "Select the source on the left and browse its albums exactly like a local collection.",
          "Use the source menu if files have changed and you want an immediate rescan. Normal listening should not "
          "require maintenance."},
         4,
         "SOURCE = LOCATION  |  Favorites, Playlists and Reference are ways of listening, not storage locations."},
    }};
    // Anything outside the table falls back to the first page: with eight pages, both -1 and 8
    // give page 0, while 7 gives the last. The test comes before the cast because a negative
    // number turned into size_t would become a huge index. This differs from the overlay's
    // setPage, which clamps a large number to the last page before it gets here.
    return pages[static_cast<size_t>(page < 1 || page >= guidePageCount ? 0 : page)];
}
} // namespace

// Returns the page by value, so a caller may alter its copy without touching the shared table. The
// overlay calls this at every paint, which makes a copy each time but leaves it no page text to
// keep in step with its index.
GuidePage makeGuidePage(int page) { return pageText(page); }

// Gives the caption for a navigation button. Unlike the page text, a number outside the table
// gives an empty string and not the first entry, so a wrong index shows as a blank caption instead
// of a second "START LISTENING".
juce::String guideNavLabel(int page)
{
    // Must stay in the same order as the page texts. The captions are not the page titles: page 0
    // is "START LISTENING" here and "WELCOME" on the page, and page 1 is "PLAYER" here and "NOW
    // PLAYING" there. Changing one therefore does not change the other. The table holds plain
    // pointers to literals, so it needs no setup at run time.
    static const std::array<const char*, guidePageCount> labels{
        "START LISTENING", "PLAYER",     "YOUR LIBRARY", "REFERENCE LISTENING", "DIRECT / TUBE / VINYL / AURA",
        "RADIO",           "LINK ROOMS", "SOURCES & NAS"};
    // The range is tested before the table is read, so -1 and guidePageCount both return without
    // touching it. A valid caption becomes a new juce::String at each call, which the overlay's
    // constructor hands to the button to keep.
    return page >= 0 && page < guidePageCount ? juce::String(labels[static_cast<size_t>(page)]) : juce::String();
}
} // namespace lumentide::ui
