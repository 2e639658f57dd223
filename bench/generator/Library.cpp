/*
 * Makes up a music library one album at a time, in memory only: tag values, relative paths and the
 * contents of a few side files. Each request takes the current artist's next album, and a new
 * artist is started when the albums planned for the last one are used up. The artist's name,
 * folder, genre and used album folders carry over between requests. All choices draw on one shared
 * random source, so adding, removing or reordering a draw or a pool entry can change everything
 * generated after it.
 */
#include "Library.h"

#include <array>
#include <cstdio>

namespace veskal::bench {
namespace {

using Words = std::span<const std::string_view>;

// Word pools. "beat" turns up in some artists' names in every case, and also in albums,
// titles, genres and comments, where the artist search must not find it.
constexpr std::array<std::string_view, 40> kAdjectives = {
    "Midnight", "Velvet",  "Electric", "Silver",  "Broken",  "Crimson", "Lonely", "Wild",
    "Golden",   "Paper",   "Neon",     "Upbeat",  "Hollow",  "Frozen",  "Gentle", "Restless",
    "Northern", "Burning", "Quiet",    "Strange", "Little",  "Modern",  "Cosmic", "Sleepy",
    "Bitter",   "Rusty",   "Faded",    "Offbeat", "Scarlet", "Wooden",  "Hungry", "Secret",
    "Blue",     "Lucky",   "Sunday",   "Glass",   "Iron",    "Lazy",    "Vivid",  "Distant"};
constexpr std::array<std::string_view, 40> kPluralNouns = {
    "Owls",      "Heartbeats", "Strangers",  "Foxes",     "Rivers",   "Beatniks", "Drifters",
    "Kings",     "Mirrors",    "Satellites", "Dreamers",  "Machines", "Wolves",   "Sparrows",
    "Pilots",    "Ghosts",     "Saints",     "Lovers",    "Brothers", "Sisters",  "Bandits",
    "Tigers",    "Shadows",    "Comets",     "Backbeats", "Echoes",   "Sailors",  "Poets",
    "Engines",   "Orchids",    "Monarchs",   "Hounds",    "Prophets", "Thieves",  "Cowboys",
    "Magicians", "Astronauts", "Vandals",    "Pioneers",  "Rebels"};
// Some entries hold letters outside ASCII and one holds a space, so a name made from this pool can
// be longer in bytes than in letters and have more words than its pattern suggests.
constexpr std::array<std::string_view, 36> kBandWords = {
    "Beatbox",  "Kraftfeld", "Heartbeat", "Solaris", "Mistral",   "Nocturne",
    "Velouria", "Zéphyr",    "Ondine",    "Kalimba", "Tundra",    "Oberon",
    "Marimba",  "Halcyon",   "Ångström",  "Fjørd",   "Paloma",    "Octavia",
    "Meridian", "Lumière",   "Bossa",     "Caravan", "Dubmarine", "Pixelbeat",
    "Moloko",   "Sonora",    "Tropicana", "Orbit",   "Gravity",   "Wavelength",
    "Polaris",  "Monsoon",   "Big Beat",  "Sirocco", "Zenith",    "Lantern"};
// "Beatriz" must be found by the artist search, while "Bea" is a near miss: followed by a space,
// it never completes "beat".
constexpr std::array<std::string_view, 40> kFirstNames = {
    "Zoë",   "Björn",  "Anaïs",   "José",    "François", "Søren", "Łukasz",   "Chloé",
    "Noël",  "Renée",  "Jürgen",  "Ólafur",  "Beatriz",  "Seán",  "Mary",     "John",
    "Aoife", "Dmitri", "Amélie",  "Nikolaj", "Ingrid",   "Mateo", "Yuki",     "Kwame",
    "Priya", "Hélène", "Øystein", "Carmen",  "Ruth",     "Tomás", "Jean-Luc", "Bea",
    "Marta", "Gustav", "Lior",    "Dolores", "Otis",     "Nina",  "Ramón",    "Agnès"};
constexpr std::array<std::string_view, 40> kLastNames = {
    "O'Connor", "D'Angelo",     "Müller", "García",    "Núñez",    "Lefèvre",        "Kowalczyk",
    "Şahin",    "Brontë",       "Beaton", "Tremblay",  "Dvořák",   "Lindqvist",      "Okafor",
    "Nakamura", "Novák",        "Smith",  "Jones",     "O'Hara",   "Fitzgerald",     "Ivanova",
    "Rossi",    "Papadopoulos", "Nguyen", "Haraldsen", "Mbeki",    "Ó Súilleabháin", "Ferreira",
    "Kaur",     "Dubois",       "Weiß",   "Janssen",   "Morales",  "Beatty",         "Lund",
    "MacLeod",  "Castellanos",  "Abara",  "Sørensen",  "Whitfield"};
constexpr std::array<std::string_view, 30> kGenres = {
    "Rock",    "Pop",    "Jazz",        "Blues",      "Classical",   "Electronic",
    "Hip-Hop", "R&B",    "Soul",        "Funk",       "Reggae",      "Country",
    "Folk",    "Metal",  "Punk",        "Indie",      "Alternative", "Ambient",
    "Techno",  "House",  "Drum & Bass", "Breakbeat",  "Latin",       "Bossa Nova",
    "Chanson", "Gospel", "Disco",       "Soundtrack", "World",       "Trip-Hop"};
// An entry may be several words, such as "Beat It", so a title can have more words than it has
// draws.
constexpr std::array<std::string_view, 44> kTitleWords = {
    "Love",    "Night", "Rain",   "Don't",   "Stop",    "Heart",    "Café",    "Déjà Vu", "Summer",
    "Road",    "Home",  "Fire",   "Beat It", "Again",   "Blue",     "River",   "Dancing", "Alone",
    "Mañana",  "L'été", "Indien", "Cold",    "Morning", "Train",    "I'm",     "Waiting", "Ballad",
    "Of",      "The",   "Moon",   "Sweet",   "Ça Va",   "Backbeat", "Lullaby", "Storm",   "Over",
    "Forever", "Crazy", "Little", "Girl",    "Boy",     "Shine",    "Nowhere", "Fiesta"};
constexpr std::array<std::string_view, 24> kAlbumNouns = {
    "Days",    "Nights",  "Hearts",  "Streets", "Dreams",         "Horizons",
    "Echoes",  "Waves",   "Stories", "Colours", "Beat Street",    "Roads",
    "Tides",   "Gardens", "Windows", "Signals", "Seasons",        "Songs",
    "Moments", "Rooms",   "Lights",  "Rivers",  "Heartbeat City", "Skies"};
constexpr std::array<std::string_view, 12> kVenues = {
    "Olympia",     "Paradiso", "Roundhouse",        "Fillmore",  "Budokan",  "Café Wha?",
    "Hammersmith", "Montreux", "Royal Albert Hall", "Blue Note", "Bataclan", "Apollo"};
constexpr std::array<std::string_view, 20> kComments = {"Ripped from CD",
                                                        "Remastered 2009",
                                                        "Vinyl rip, side A",
                                                        "Vinyl rip, side B",
                                                        "Bought at the gig in '98",
                                                        "From the “Beat Box Classics” compilation",
                                                        "Mono mix",
                                                        "Promo copy — not for sale",
                                                        "Radio edit",
                                                        "Bonus track",
                                                        "Recorded live",
                                                        "Ré-édition 2015",
                                                        "Gift from Zoë",
                                                        "Best played loud!",
                                                        "Digitised from cassette",
                                                        "Japanese pressing (帯付き)",
                                                        "Demo version",
                                                        "Heard it first on John Peel's show",
                                                        "Extended 12\" mix",
                                                        "Limited edition"};

// Only ASCII letters change. The bytes of a multi-byte UTF-8 letter lie outside a to z and stay
// whole: "Zoë" becomes "ZOë".
std::string AsciiUpper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The parts are views, so their strings must live until the call returns. The result is built in a
// separate string, which lets a caller pass the very string it then assigns to.
std::string Join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        out.append(part);
    }
    return out;
}

}  // namespace

// The result points into the argument and must not outlive it. "a/b.mp3" gives "b.mp3", a path
// without a slash is returned whole, and one ending in a slash gives an empty name.
std::string_view LeafName(std::string_view relativePath) {
    const auto slash = relativePath.rfind('/');
    return slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
}

// Makes one path component from free text: "AC/DC" becomes "AC_DC", so a slash cannot open another
// folder level. An empty name becomes "_" and ".." becomes "_..", since neither could name a new
// file or folder. Other characters, such as question marks and quotes, are kept.
std::string SafeComponent(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        out.push_back(c == '/' || c == '\0' ? '_' : c);
    }
    if (out.empty() || out == "." || out == "..") {
        out = "_" + out;
    }
    return out;
}

// One draw from 1 to 100 picks the pattern, and the limits are cumulative: 30% "The" with
// adjective and noun, 25% a person, 15% a band word, 10% a person with a group, 10% DJ or MC, 10%
// adjective and band word. The braced lists passed to Join are evaluated from left to right, which
// fixes the order of the draws inside them.
std::string Library::MakeArtistName() {
    const int kind = random_.Between(1, 100);
    std::string name;
    if (kind <= 30) {
        name = Join({"The ", random_.Pick(kAdjectives), " ", random_.Pick(kPluralNouns)});
    } else if (kind <= 55) {
        name = Join({random_.Pick(kFirstNames), " ", random_.Pick(kLastNames)});
    } else if (kind <= 70) {
        name = std::string(random_.Pick(kBandWords));
        if (random_.Percent(40)) {
            name = Join({name, " ", random_.Pick(kPluralNouns)});
        }
    } else if (kind <= 80) {
        name = Join({random_.Pick(kFirstNames), " ", random_.Pick(kLastNames), " & the ",
                     random_.Pick(kPluralNouns)});
    } else if (kind <= 90) {
        name = Join({random_.Percent(50) ? "DJ " : "MC ", random_.Pick(kBandWords)});
    } else {
        name = Join({random_.Pick(kAdjectives), " ", random_.Pick(kBandWords)});
    }
    // About 3% of names become upper case and 2% lower case, so a search that minds case misses
    // some artists.
    const int styling = random_.Between(1, 100);
    if (styling <= 3) {
        name = AsciiUpper(name);
    } else if (styling <= 5) {
        name = AsciiLower(name);
    }
    return name;
}

void Library::StartArtist() {
    std::string name = MakeArtistName();
    // At most five names are drawn before falling back to a number, which bounds the work when the
    // pools are nearly used up.
    for (int attempt = 0; attempt < 4 && usedArtists_.contains(name); ++attempt) {
        name = MakeArtistName();
    }
    if (usedArtists_.contains(name)) {
        // Pools run out in the largest libraries; a numbered name keeps artists apart.
        name.append(" ").append(std::to_string(++artistSerial_));
    }
    usedArtists_.insert(name);
    // The tag keeps the name as drawn; only the folder gets the cleaned form.
    artist_ = name;
    artistDir_ = SafeComponent(name);
    genre_ = std::string(random_.Pick(kGenres));
    // Must be at least 1: the caller decrements it straight after this call, and from 0 it would
    // go to -1 and miss the test for zero that starts the next artist.
    albumsLeft_ = random_.Between(1, 8);
    // Album folders need to differ only within one artist's folder, so the set starts empty for
    // each artist.
    artistAlbums_.clear();
}

// The limits are cumulative again: 40, 15, 20, 7, 8 and 10 percent. "Greatest Hits" and the nine
// "Volume" names come back often, so the caller has to expect repeats.
std::string Library::MakeAlbumName() {
    const int kind = random_.Between(1, 100);
    if (kind <= 40) {
        return Join({random_.Pick(kAdjectives), " ", random_.Pick(kAlbumNouns)});
    }
    if (kind <= 55) {
        return Join({"Live at the ", random_.Pick(kVenues)});
    }
    if (kind <= 75) {
        return Join({random_.Pick(kAlbumNouns), " of ", random_.Pick(kTitleWords)});
    }
    if (kind <= 82) {
        return "Greatest Hits";
    }
    if (kind <= 90) {
        return "Volume " + std::to_string(random_.Between(1, 9));
    }
    return Join({random_.Pick(kTitleWords), " 'n' ", random_.Pick(kTitleWords)});
}

// One to four draws, which may repeat a word. Titles are therefore not unique, even within an
// album.
std::string Library::MakeTitle() {
    std::string title(random_.Pick(kTitleWords));
    const int words = random_.Between(0, 3);
    for (int i = 0; i < words; ++i) {
        title += " ";
        title += random_.Pick(kTitleWords);
    }
    return title;
}

std::string Library::MakeComment() {
    const int kind = random_.Between(1, 100);
    // 40% of the tracks get no comment, 58% a stock one and the remaining 2% a long note.
    if (kind <= 40) {
        return {};
    }
    if (kind <= 98) {
        return std::string(random_.Pick(kComments));
    }
    // The odd long liner note.
    std::string note = "Liner notes: ";
    // The size is tested before each word is added, so the note ends at 600 to 609 bytes: the
    // longest entry, "Déjà Vu", takes 9 bytes and its space one more. The trailing space stays.
    while (note.size() < 600) {
        note += random_.Pick(kTitleWords);
        note += ' ';
    }
    return note;
}

// Returns one album and advances the artist's state, so the order of calls decides the result. The
// limit caps the number of tracks, but an album always has at least one.
Album Library::NextAlbum(int maxTracks) {
    if (albumsLeft_ == 0) {
        StartArtist();
    }
    --albumsLeft_;
    Album album;
    const int year = random_.Between(1950, 2024);
    const std::string albumName = MakeAlbumName();
    // Two albums of one artist may share a name and a year; a number keeps their folders
    // apart, as a tagger's "[2]" would.
    std::string dirName = SafeComponent(albumName + " (" + std::to_string(year) + ")");
    // Numbering starts at 2 because the first folder has no number: "Greatest Hits (1994)", then
    // "Greatest Hits (1994) [2]". The album tag stays the same for both.
    for (int serial = 2; artistAlbums_.contains(dirName); ++serial) {
        dirName = SafeComponent(albumName + " (" + std::to_string(year) + ") [" +
                                std::to_string(serial) + "]");
    }
    artistAlbums_.insert(dirName);
    album.relativeDir = artistDir_ + "/" + dirName;
    // With a limit of 10, a draw of 14 gives 10 tracks and a draw of 7 gives 7; a limit of 0 or
    // less gives 1.
    const int count = std::max(1, std::min(maxTracks, random_.Between(6, 16)));
    // Both are decided once for the album, so its tracks agree on the form of the date. Having no
    // dates wins over having full ones.
    const bool fullDates = random_.Percent(22);
    const bool noDates = random_.Percent(3);
    for (int number = 1; number <= count; ++number) {
        Track track;
        track.title = MakeTitle();
        track.artist = artist_;
        track.album = albumName;
        if (!noDates) {
            track.date = std::to_string(year);
            if (fullDates) {
                // Days stop at 28, so every month drawn gives a valid date, such as "1994-02-28".
                char monthDay[24];
                std::snprintf(monthDay, sizeof monthDay, "-%02d-%02d", random_.Between(1, 12),
                              random_.Between(1, 28));
                track.date += monthDay;
            }
        }
        // Most tracks share the artist's genre; the other 10% draw again and may still get the
        // same one.
        track.genre = random_.Percent(90) ? genre_ : std::string(random_.Pick(kGenres));
        track.comment = MakeComment();
        track.track = std::to_string(number) + "/" + std::to_string(count);
        // 94% end in ".mp3", 4% in ".MP3" and 2% in ".Mp3", so a name search must ignore case to
        // find them all.
        const int extension = random_.Between(1, 100);
        const char* suffix = extension <= 94 ? ".mp3" : extension <= 98 ? ".MP3" : ".Mp3";
        char prefix[24];
        // The number keeps file names apart when titles repeat: "03 - Love.mp3" and "07 -
        // Love.mp3".
        std::snprintf(prefix, sizeof prefix, "%02d - ", number);
        track.relativePath = album.relativeDir + "/" + SafeComponent(prefix + track.title) + suffix;
        album.tracks.push_back(std::move(track));
    }
    if (random_.Percent(30)) {
        // Four leading bytes, then zeros up to 512: a small file that is not music, lying among
        // the tracks.
        std::string jpeg = "\xFF\xD8\xFF\xE0";
        jpeg.resize(512, '\0');
        album.others.push_back({album.relativeDir + "/cover.jpg", std::move(jpeg)});
    }
    if (random_.Percent(5)) {
        album.others.push_back({album.relativeDir + "/notes.txt", "Ripped with care.\n"});
    }
    if (random_.Percent(5)) {
        std::string list;
        // Bare file names are enough, because the playlist lies in the same folder as the tracks.
        // This must follow the track loop, which fills the list read here.
        for (const Track& track : album.tracks) {
            list += std::string(LeafName(track.relativePath)) + "\n";
        }
        album.others.push_back(
            {album.relativeDir + "/" + SafeComponent(albumName) + ".m3u", std::move(list)});
    }
    return album;
}

}  // namespace veskal::bench
