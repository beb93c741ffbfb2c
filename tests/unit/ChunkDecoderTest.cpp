#include "net/ChunkDecoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Feeds `bytes` in chunks of `size` and returns the whole text.
wxString DecodeInChunks(const std::string& bytes, size_t size)
{
    ChunkDecoder decoder;
    wxString text;
    for (size_t at = 0; at < bytes.size(); at += size)
        text += decoder.Decode(bytes.data() + at, std::min(size, bytes.size() - at));
    return text + decoder.Finish();
}

wxString Decode(std::initializer_list<std::string> chunks)
{
    ChunkDecoder decoder;
    wxString text;
    for (const std::string& chunk : chunks)
        text += decoder.Decode(chunk.data(), chunk.size());
    return text + decoder.Finish();
}

std::string Utf8(const wchar_t* text)
{
    return wxString(text).utf8_string();
}

}  // namespace

TEST(ChunkDecoderTest, MultiByteCharactersSurviveEverySplitPoint)
{
    // Two-, three- and four-byte sequences; cut the text at every byte.
    const wxString text = L"Été à Noël : 5 € — 𝄞 fin";
    const std::string bytes = Utf8(text.wc_str());
    for (size_t cut = 0; cut <= bytes.size(); ++cut)
        EXPECT_EQ(Decode({bytes.substr(0, cut), bytes.substr(cut)}), text) << "cut at " << cut;
    for (size_t size : {1u, 2u, 3u, 5u, 256u})
        EXPECT_EQ(DecodeInChunks(bytes, size), text) << "chunks of " << size;
}

TEST(ChunkDecoderTest, AccentOnA256ByteBoundaryOfAPage)
{
    // The "é" starts at byte 255: its two bytes land in two reads.
    const std::string page = std::string(255, 'a') + Utf8(L"é") + std::string(300, 'b') + Utf8(L"ü");
    const wxString expected = wxString(255, 'a') + L"é" + wxString(300, 'b') + L"ü";
    EXPECT_EQ(DecodeInChunks(page, 256), expected);
}

TEST(ChunkDecoderTest, ChunksThatAreNotUtf8ReadAsWindows1252)
{
    const struct {
        std::string bytes;
        const wchar_t* text;
    } cases[] = {
        {"caf\xe9 cr\xe8me", L"café crème"},
        {"\x80 \x85 \x8a\x8c \x93\x94 \x96\x97 \x99 \x9f", L"€ … ŠŒ “” –— ™ Ÿ"},
        {"\x81\x8d\x8f\x90\x9d", L"\x81\x8d\x8f\x90\x9d"},  // unassigned codes keep their value
        {"\xc0\xaf", L"À¯"},                                   // overlong form
        {"\xed\xa0\x80", L"í\xa0€"},                           // surrogate
        {"\xf4\x90\x80\x80", L"ô\x90€€"},                      // beyond U+10FFFF
        {"\xc3\xa9\xe9!", L"Ã©é!"},                            // valid then invalid: the whole chunk
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decode({c.bytes}), wxString(c.text)) << c.bytes;
}

TEST(ChunkDecoderTest, HeldBackBytesJoinTheNextChunkWhateverItsEncoding)
{
    // A Windows-1252 page whose chunk ends with "é": held back as a possible
    // UTF-8 start, then read with the next (invalid) chunk.
    EXPECT_EQ(Decode({"abc\xe9", "t\xe9 fin"}), wxString(L"abcét\u00e9 fin"));
    // A document that ends inside a sequence.
    EXPECT_EQ(Decode({"abc\xc3"}), wxString(L"abcÃ"));
    // Each chunk is judged on its own: a UTF-8 chunk after a Windows-1252 one.
    EXPECT_EQ(Decode({"caf\xe9 ", Utf8(L"thé")}), wxString(L"café thé"));
}

TEST(ChunkDecoderTest, ZeroByteEndsItsChunksText)
{
    EXPECT_EQ(Decode({std::string("ab\0cd", 5), "ef"}), "abef");
    EXPECT_EQ(Decode({std::string("\0xyz", 4), Utf8(L"é")}), wxString(L"é"));
    // A sequence held back from the chunk before, cut by a zero byte.
    EXPECT_EQ(Decode({"a\xc3", std::string("\0\xa9", 2), "b"}), wxString(L"aÃb"));
    // A zero byte after an invalid byte: the text before it, as Windows-1252.
    EXPECT_EQ(Decode({std::string("\xe9t\xe9\0ignored", 11)}), wxString(L"été"));
}

TEST(ChunkDecoderTest, EmptyChunksAndDocuments)
{
    EXPECT_EQ(Decode({}), "");
    EXPECT_EQ(Decode({"", "a", ""}), "a");
}
