// The window the mixer may read: the MPEG audio of an MP3 between its tags,
// each tag measured and cut off, or a refusal.
#include "sound/AudioWindow.h"
#include "support/Mp3TagMaker.h"

#include <gtest/gtest.h>

#include <string>

using sound::AudioWindow;
using sound::FindAudioWindow;
namespace tag = mp3tag;

namespace {

// The header of an MPEG-1 layer III frame (128 kbit/s, 44.1 kHz) and
// bytes that look like no tag.
const std::string kAudio = "\xFF\xFB\x90\x64" + std::string(600, 'U');

// Passes the size along with the pointer because many blocks hold zero bytes, so a length taken up
// to the first zero would cut them short. The argument is often a temporary that dies with the
// calling statement, so the tests read only the window's offset and length afterwards, not the
// bytes.
std::optional<AudioWindow> WindowOf(const std::string& block)
{
    return FindAudioWindow(block.data(), block.size());
}

// Builds the rows about the limit on tags. Nine at either end are refused, yet eight in front plus
// eight behind, sixteen in all, pass: the limit counts each end by itself.
std::string Repeat(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

}  // namespace

// Puts each row's tags around the same 604 bytes of audio (a 4-byte header and 600 filler bytes)
// and expects exactly those bytes back. Zero bytes after a leading tag belong to `before`, so the
// offset has to pass them too.
TEST(AudioWindowTest, TagsThatFitAreCutOffAtBothEnds)
{
    // The length 9 is needed: the text starts with a zero byte, the ID3v2 mark for Latin-1, and
    // without a length the string would come out empty.
    const std::string title = tag::Frame("TIT2", std::string("\0Le titre", 9));
    // The row whose lyrics quote LYRICSBEGIN fails if the search stops at the marker nearest the
    // end, since part of the tag would then stay in the window. The 5100 bytes of lyrics are the
    // longest accepted; the next test refuses 5101.
    const struct {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"no tag", "", ""},
        {"an ID3v2.3 tag", tag::Id3v2(3, 0, title), ""},
        {"an ID3v2.2 tag", tag::Id3v2(2, 0, tag::Frame("TT2", std::string("\0Titre", 6), tag::kTrueSize, 2)), ""},
        {"an ID3v2.4 tag with its footer", tag::Id3v2(4, 0x10, tag::Frame("TIT2", "\3Titre", tag::kTrueSize, 4)), ""},
        {"a zero-size tag", tag::Id3v2(3, 0, ""), ""},
        // The frames are never looked at: the whole tag goes.
        {"a frame larger than its tag", tag::Id3v2(3, 0, tag::Frame("TCOP", "", 0x35000000)), ""},
        {"a title of 2000 bytes", tag::Id3v2(3, 0, tag::Frame("TIT2", '\0' + std::string(1999, 'T'))), ""},
        {"zero bytes after the tag", tag::Id3v2(3, 0, title) + std::string(300, '\0'), ""},
        {"two ID3v2 tags", tag::Id3v2(3, 0, title) + tag::Id3v2(4, 0, ""), ""},
        {"an ID3v1 tag", "", tag::Id3v1("Titre")},
        {"an APE v2 tag with its header", "", tag::Ape(2000, true, "Title", "Titre")},
        {"an APE v2 tag without header", "", tag::Ape(2000, false, "Title", "Titre")},
        {"an APE v1 tag", "", tag::Ape(1000, false, "Title", "Titre")},
        {"a Lyrics3 v2 tag", "", tag::Lyrics3v2("la la la")},
        {"a Lyrics3 v1 tag quoting its own marker", "", tag::Lyrics3v1("la LYRICSBEGIN la")},
        {"a Lyrics3 v1 tag of 5100 bytes of lyrics", "", tag::Lyrics3v1(std::string(5100, 'l'))},
        {"tags at both ends", tag::Id3v2(4, 0x10, ""),
         tag::Ape(2000, true, "Artist", "Nous") + tag::Lyrics3v2("la") + tag::Id3v1("Titre")},
    };
    for (const auto& c : cases) {
        const std::optional<AudioWindow> window = WindowOf(c.before + kAudio + c.after);
        // ASSERT, not EXPECT: the lines below read through `window`, so a row without one must end
        // the test.
        ASSERT_TRUE(window) << c.what;
        EXPECT_EQ(window->offset, c.before.size()) << c.what;
        // With the offset right, this length also fixes the window's end, so a trailing tag left
        // in or audio cut off shows here.
        EXPECT_EQ(window->length, kAudio.size()) << c.what;
    }
}

// The audio is the same that passes without tags in the test above, so a refusal can only come
// from the tag beside it. One bad tag refuses the whole block instead of being left in the window.
TEST(AudioWindowTest, TagsThatDoNotFitRefuseTheBlock)
{
    // An empty tag: a 10-byte header, then a 10-byte footer. The rows keep the header alone with
    // substr(0, 10), or replace the footer's first three bytes by resuming at 13.
    const std::string footer = tag::Id3v2(4, 0x10, "");
    // Dropping the first 32 bytes removes the APE header, while the footer still announces it.
    const std::string apeWithHeader = tag::Ape(2000, true, "Title", "Titre");
    // The last argument of some makers overrides the size the tag states. The APE tag that points
    // into the leading one states 604 + 100 = 704 bytes, which reaches back past the audio into
    // the 200 bytes of 'x'.
    const struct {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"a tag larger than the block", tag::Id3v2(3, 0, "", long(kAudio.size()) + 1), ""},
        {"a tag whose size bytes use their eighth bit", "ID3\x03\x00\x00\x00\x00\x80\x00", ""},
        {"an unknown ID3v2 version", tag::Id3v2(5, 0, ""), ""},
        {"a footer announced but missing", footer.substr(0, 10), ""},
        {"a footer of the wrong kind", footer.substr(0, 10) + "ID3" + footer.substr(13), ""},
        {"an APE footer pointing before the start", "", tag::Ape(2000, false, "Title", "Titre", 100000)},
        {"an APE footer pointing into the leading tag", tag::Id3v2(3, 0, std::string(200, 'x')),
         tag::Ape(2000, false, "Title", "Titre", long(kAudio.size()) + 100)},
        {"an APE header announced but missing", "", apeWithHeader.substr(32)},
        {"an APE tag smaller than its footer", "", tag::Ape(2000, false, "Title", "Titre", 31)},
        {"an APE tag of an unknown version", "", tag::Ape(3000, false, "Title", "Titre")},
        {"a Lyrics3 v2 size pointing before the start", "", tag::Lyrics3v2("la", 99999)},
        {"a Lyrics3 v2 size missing its begin marker", "", tag::Lyrics3v2("la la", 20)},
        {"a Lyrics3 v2 size that is not a number", "", "LYRICSBEGIN" + std::string("12 45xLYRICS200")},
        {"a Lyrics3 v1 tag without its begin marker", "", "la la laLYRICSEND"},
        {"a Lyrics3 v1 tag longer than 5100 bytes of lyrics", "", tag::Lyrics3v1(std::string(5101, 'l'))},
        {"a MusicMatch tag", "", "Brava Software Inc.             3.00" + std::string(12, ' ')},
        {"nine ID3v1 tags", "", Repeat(tag::Id3v1("Titre"), 9)},
        {"nine ID3v2 tags", Repeat(tag::Id3v2(3, 0, ""), 9), ""},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(WindowOf(c.before + kAudio + c.after)) << c.what;
    // Eight at one end are fine.
    EXPECT_TRUE(WindowOf(Repeat(tag::Id3v2(3, 0, ""), 8) + kAudio + Repeat(tag::Id3v1("Titre"), 8)));
}

// Checks the four header bytes at the start of what the tags leave. Zero bytes are skipped behind
// an ID3v2 tag but not at the start of a block, so ten of them before a good frame refuse it.
TEST(AudioWindowTest, OnlyMpegLayer3AudioIsLeftForTheMixer)
{
    const std::string rest(100, '\x55');
    // The frame rows differ in a few header bits. In the second byte, FB is MPEG-1 layer III, FD
    // layer II and EB the reserved version; in the third, F0 has bit rate index 15 and 9C sample
    // rate index 3, neither usable. The AIFF literal is split after \x40 because the A that
    // follows would be read as another hex digit.
    const struct {
        const char* what;
        std::string block;
        bool audio;
    } cases[] = {
        {"an MPEG-1 frame", "\xFF\xFB\x90\x64" + rest, true},
        {"an MPEG-2 frame", "\xFF\xF3\x48\xC4" + rest, true},
        {"an MPEG-2.5 frame", "\xFF\xE3\x18\xC4" + rest, true},
        {"a frame header alone", "\xFF\xFB\x90\x64", true},
        {"an ID3v1 tag in a 128-byte block", tag::Id3v1("Titre"), false},
        {"a frame, then an ID3v1 tag in the last 128 bytes", "\xFF\xFB\x90\x64" + tag::Id3v1("Titre"), true},
        {"a tag cut off after its name", "ID3\x03", false},
        {"an ID3v2 tag and nothing else", tag::Id3v2(3, 0, "abc"), false},
        {"an ID3v2 tag, then zero bytes", tag::Id3v2(3, 0, "abc") + std::string(500, '\0'), false},
        {"an ID3v2 tag, then text", tag::Id3v2(3, 0, "abc") + "Ceci n'est pas une chanson.", false},
        {"an MPEG layer II frame", "\xFF\xFD\x90\x64" + rest, false},
        {"a reserved MPEG version", "\xFF\xEB\x90\x64" + rest, false},
        {"a bit rate that does not exist", "\xFF\xFB\xF0\x64" + rest, false},
        {"a sample rate that does not exist", "\xFF\xFB\x9C\x64" + rest, false},
        {"three bytes of a frame header", "\xFF\xFB\x90", false},
        {"zero bytes, then a frame", std::string(10, '\0') + "\xFF\xFB\x90\x64" + rest, false},
        {"nothing", "", false},
        {"a WAV", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + rest, false},
        {"an AIFF", std::string("FORM\0\0\0\x40" "AIFFCOMM", 16) + rest, false},
        {"an Ogg stream", "OggS" + rest, false},
        {"a FLAC stream", "fLaC" + rest, false},
        {"a MIDI file", "MThd" + rest, false},
        {"a web page", "<html><body>404</body></html>", false},
    };
    for (const auto& c : cases) {
        const std::optional<AudioWindow> window = WindowOf(c.block);
        EXPECT_EQ(window.has_value(), c.audio) << c.what;
    }
    // A null pointer with a size that is not zero must be refused before any byte is read; the
    // empty block above covers only size zero.
    EXPECT_FALSE(FindAudioWindow(nullptr, 100));
}
