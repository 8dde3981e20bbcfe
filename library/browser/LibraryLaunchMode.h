#pragma once

namespace lumentide::ui
{
// The view a library browser opens with; any other value acts as Home.
enum class LibraryLaunchMode
{
    Home = 0,
    Albums = 1,
    Artists = 2,
    Genres = 3,
    Playlists = 4,
    Favorites = 5,
    Recent = 6,
    HiRes = 7,
    Pcm = 8,
    Dsd = 9,
    Folders = 10,
    Network = 11,
    DriveC = 12,
    DriveD = 13
};
} // namespace lumentide::ui
