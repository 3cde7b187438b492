// The device song library: the music folder's audio files with their tags read through FFmpeg (real
// files written here with real encoders), listed libraries, the query's order and cloud filter.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/base/Url.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/SongLibrary.h"
#include "support/TempDir.h"

namespace rh::test {
namespace {

namespace fs = std::filesystem;

using SongTags = std::map<std::string, std::string>;

// Writes 0.1 s of silence with `codec` into `container`; the tags go to the container, or to the
// sound stream with `tagsOnStream`. Answers an empty string on success, else what failed.
std::string writeSongFile(const fs::path& path, const char* container, AVCodecID codecId, const SongTags& tags,
                          bool tagsOnStream = false, const std::vector<uint8_t>& attachedPng = {}) {
    // Looked up before anything is allocated, so the early returns here have nothing to free.
    const AVCodec* codec = avcodec_find_encoder(codecId);
    if (!codec) return "no encoder";
    AVFormatContext* out = nullptr;
    // The muxer is chosen by the container name and not by the file's extension.
    if (avformat_alloc_output_context2(&out, nullptr, container, path.c_str()) < 0) return "no muxer";
    AVStream* stream = avformat_new_stream(out, nullptr);
    // A cover picture: one packet of a stream marked as the attached picture.
    AVStream* picture = nullptr;
    // The sound stream is created before this one and keeps index 0 whether or not there is a
    // cover.
    if (!attachedPng.empty()) {
        picture = avformat_new_stream(out, nullptr);
        picture->disposition = AV_DISPOSITION_ATTACHED_PIC;
        picture->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        picture->codecpar->codec_id = AV_CODEC_ID_PNG;
        // The size has to match the PNG handed in; the cover test draws one of 4 x 2 pixels.
        picture->codecpar->width = 4;
        picture->codecpar->height = 2;
        av_new_packet(&picture->attached_pic, int(attachedPng.size()));
        std::memcpy(picture->attached_pic.data, attachedPng.data(), attachedPng.size());
        picture->attached_pic.stream_index = picture->index;
        picture->attached_pic.flags |= AV_PKT_FLAG_KEY;
    }
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->sample_rate = 44100;
    // Takes the first sample format the encoder lists, since encoders differ in what they accept,
    // and falls back to 16-bit when there is no list.
    encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&encoder->ch_layout, 1);
    encoder->time_base = AVRational{1, 44100};
    // Containers with this flag keep the codec's setup data in the file header and not in the
    // packets. The encoder has to know this before it is opened.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // From here on a failure is recorded and the later steps are skipped, so that the clean-up at
    // the end runs on every path.
    std::string failure;
    if (avcodec_open2(encoder, codec, nullptr) < 0) failure = "cannot open the encoder";
    if (failure.empty()) {
        // Copied only after the encoder is open, because opening it fills in the setup data that
        // the container header needs.
        avcodec_parameters_from_context(stream->codecpar, encoder);
        stream->time_base = encoder->time_base;
        for (const auto& [key, value] : tags) {
            // The tags must be in place before the header is written.
            av_dict_set(tagsOnStream ? &stream->metadata : &out->metadata, key.c_str(), value.c_str(), 0);
        }
        // The header needs the open file, hence the order of the two calls; when the first fails,
        // the second is not tried.
        if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0) {
            failure = "cannot start the file";
        }
        if (failure.empty() && picture) {
            // Writing takes over the packet's reference, so a clone is handed in and the stream
            // keeps its own picture.
            AVPacket* cover = av_packet_clone(&picture->attached_pic);
            if (av_interleaved_write_frame(out, cover) < 0) failure = "cannot write the picture";
            av_packet_free(&cover);
        }
    }
    if (failure.empty()) {
        AVFrame* frame = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        // An encoder with a fixed frame length reports it here, while PCM reports 0 and can take
        // any length, so 1024 is used.
        const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
        int64_t pts = 0;
        // One frame sent may yield no packet or several, so packets are taken until the encoder
        // has none left. The write leaves the packet blank, ready for the next round.
        auto drain = [&] {
            while (avcodec_receive_packet(encoder, packet) == 0) {
                // The muxer may have replaced the stream's time base while writing the header, so
                // encoder ticks are converted before each write.
                av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
                packet->stream_index = stream->index;
                av_interleaved_write_frame(out, packet);
            }
        };
        // 4410 samples are 0.1 s at 44100 Hz. Only whole frames are sent, so the sound runs a
        // little longer: with 1024 samples per frame, five frames make 5120.
        while (pts < 4410) {
            frame->nb_samples = frameSize;
            frame->format = encoder->sample_fmt;
            frame->sample_rate = encoder->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
            // The buffer is sized from the fields above, which have to be set again in every round
            // because the unref below clears them.
            av_frame_get_buffer(frame, 0);
            av_samples_set_silence(frame->extended_data, 0, frameSize, 1, encoder->sample_fmt);
            frame->pts = pts;
            pts += frameSize;
            avcodec_send_frame(encoder, frame);
            av_frame_unref(frame);
            drain();
        }
        // A null frame tells the encoder that the input has ended. It then releases the packets it
        // held back, and these must be written before the trailer.
        avcodec_send_frame(encoder, nullptr);
        drain();
        av_write_trailer(out);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    avcodec_free_context(&encoder);
    // The file is open only if the steps above got that far, and it must be closed before the
    // context that points to it is freed.
    if (out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    return failure;
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> titlesOf(const std::vector<MediaItem>& items) {
    std::vector<std::string> titles;
    for (const MediaItem& item : items) titles.push_back(item.title);
    return titles;
}

class SongLibraryTest : public ::testing::Test {
protected:
    // The shared library belongs to the whole process. Clearing it keeps one test's library from
    // answering in the next.
    void TearDown() override { SongLibrary::setShared(nullptr); }

    TempDir dir_;
};

TEST_F(SongLibraryTest, TheFolderListsEveryAudioFileWithItsTagsOrItsFileName) {
    const fs::path music = fs::path(dir_.path()) / "Music";
    fs::create_directories(music / "Albums" / "Dangerously");
    // Two folders deep, so the scan has to descend, and the id checked below has to include the
    // folders.
    const fs::path flac = music / "Albums" / "Dangerously" / "01.flac";
    ASSERT_EQ(writeSongFile(flac, "flac", AV_CODEC_ID_FLAC,
                            {{"title", "Crazy in Love"}, {"album", "Dangerously in Love"}, {"artist", "Beyonc\u00e9"}}),
              "");
    ASSERT_EQ(writeSongFile(music / "hello.m4a", "ipod", AV_CODEC_ID_AAC,
                            {{"title", "Hello"}, {"album", "25"}, {"artist", "Adele"}}),
              "");
    ASSERT_EQ(writeSongFile(music / "stream tags.ogg", "ogg", AV_CODEC_ID_FLAC,
                            {{"title", "\u00c9t\u00e9"}, {"artist", "Les Amis"}}, true),
              "");
    ASSERT_EQ(writeSongFile(music / "Zebra Crossing.wav", "wav", AV_CODEC_ID_PCM_S16LE, {}), "");
    // Not songs: text, a file named like a song that is none, hidden files and folders.
    writeText(music / "notes.txt", "not music");
    // Has the extension and the opening letters of a tagged MP3 but no sound, so a check of the
    // name alone would list it.
    writeText(music / "broken.mp3", "ID3 and nothing after it");
    ASSERT_EQ(writeSongFile(music / ".hidden.flac", "flac", AV_CODEC_ID_FLAC, {{"title", "Hidden"}}), "");
    fs::create_directories(music / ".cache");
    // The file's own name is not hidden; it is left out because it lies in a hidden folder.
    ASSERT_EQ(writeSongFile(music / ".cache" / "x.flac", "flac", AV_CODEC_ID_FLAC, {{"title", "Cached"}}), "");

    FolderSongLibrary library(music.string());
    const std::vector<MediaItem> items = library.songs(MediaQuery{false, nullptr});
    // The accented title sorts as if it began with a plain e, between Crazy and Hello. By its
    // bytes it would come last, after Zebra.
    ASSERT_EQ(titlesOf(items), (std::vector<std::string>{"Crazy in Love", "\u00c9t\u00e9", "Hello", "Zebra Crossing"}))
        << "title order ignores case and accents";
    // Compares the whole item. The id is the hash of the path relative to the music folder, with
    // forward slashes, so it does not depend on where that folder lies.
    EXPECT_EQ(items[0], (MediaItem{"Crazy in Love", "Dangerously in Love", "Beyonc\u00e9",
                                   Url::fromFilePath(flac.string()).toString(), false,
                                   fnv1a64("Albums/Dangerously/01.flac")}));
    EXPECT_EQ(items[1].artist, "Les Amis") << "the stream's tags when the container has none";
    EXPECT_EQ(items[1].albumTitle, "");
    EXPECT_EQ(items[2].albumTitle, "25");
    EXPECT_EQ(items[2].artist, "Adele");
    EXPECT_EQ(items[3].albumTitle, "") << "an untagged file: its name, no album, no artist";
    EXPECT_EQ(items[3].artist, "");
    // The name holds a space, so this checks that the URL leads back to the exact path on disk.
    EXPECT_EQ(Url::parse(items[3].assetURL)->filePath(), (music / "Zebra Crossing.wav").string());
    EXPECT_TRUE(library.songs(MediaQuery{true, nullptr}).empty()) << "nothing in the folder is a cloud item";

    // Songs come and go; a rewritten file is read again.
    fs::remove(music / "hello.m4a");
    ASSERT_EQ(writeSongFile(flac, "flac", AV_CODEC_ID_FLAC, {{"title", "Halo"}, {"artist", "Beyonc\u00e9"}}), "");
    // Moves the modification time on by 5 s. Both writes may fall within one tick of the file
    // clock, and the change could then go unnoticed.
    fs::last_write_time(flac, fs::last_write_time(flac) + std::chrono::seconds(5));
    // Asks the same library object again, which shows that it looks at the folder on each query
    // and does not keep its first list.
    EXPECT_EQ(titlesOf(library.songs(MediaQuery{})),
              (std::vector<std::string>{"\u00c9t\u00e9", "Halo", "Zebra Crossing"}));
}

TEST_F(SongLibraryTest, AMissingOrEmptyFolderHasNoSongs) {
    // None of the three is an error: a path that does not exist, a folder without files and an
    // empty path all give an empty list.
    EXPECT_TRUE(FolderSongLibrary(dir_.file("absent")).songs(MediaQuery{}).empty());
    EXPECT_TRUE(FolderSongLibrary(dir_.path()).songs(MediaQuery{}).empty());
    EXPECT_TRUE(FolderSongLibrary("").songs(MediaQuery{}).empty());
}

TEST_F(SongLibraryTest, TheMusicFolderComesFromTheEnvironment) {
    const char* savedMusic = std::getenv("XDG_MUSIC_DIR");
    // Copied because the calls to setenv below may invalidate the pointer from getenv. The pointer
    // itself is used later only to tell whether the variable was set.
    const std::string music = savedMusic ? savedMusic : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_MUSIC_DIR", "/srv/songs", 1);
    EXPECT_EQ(SongLibrary::musicFolder(), "/srv/songs");
    ::setenv("XDG_MUSIC_DIR", "", 1);
    ::setenv("HOME", "/home/someone", 1);
    // An empty variable counts as unset, and the folder falls back to Music under the home folder.
    EXPECT_EQ(SongLibrary::musicFolder(), "/home/someone/Music");
    ::unsetenv("XDG_MUSIC_DIR");
    EXPECT_EQ(SongLibrary::musicFolder(), "/home/someone/Music");
    // With no library installed, shared answers one for the music folder. HOME must still hold the
    // test value at this point.
    auto folder = std::dynamic_pointer_cast<FolderSongLibrary>(SongLibrary::shared());
    ASSERT_TRUE(folder) << "without an installed library, the music folder's";
    EXPECT_EQ(folder->folder(), "/home/someone/Music");
    // The environment is shared by the whole process, so it is put back for later tests. If the
    // variable was not set before, it stays removed.
    if (savedMusic) ::setenv("XDG_MUSIC_DIR", music.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(SongLibraryTest, AListedLibraryAnswersItsItemsInTitleOrderFilteredByTheCloudFlag) {
    // The items are listed out of order on purpose, with two equal titles that only the asset can
    // tell apart.
    auto listed = std::make_shared<ListedSongLibrary>(std::vector<MediaItem>{
        {"b", "", "", "file:///2", false},
        {"A", "", "", "file:///1", true},
        {"\u00e1", "", "", "file:///3", false},
        {"a", "", "", "file:///4", false},
        {"a", "", "", "file:///0", false},
    });
    SongLibrary::setShared(listed);
    EXPECT_EQ(SongLibrary::shared(), listed);
    const std::vector<MediaItem> local = SongLibrary::shared()->songs(MediaQuery{false, nullptr});
    std::vector<std::string> urls;
    for (const MediaItem& item : local) urls.push_back(item.assetURL);
    // Folded, three of the four local titles are "a" and come before "b". Among them the plain "a"
    // precedes the accented one, and the two plain ones are ordered by asset, 0 before 4.
    EXPECT_EQ(urls, (std::vector<std::string>{"file:///0", "file:///4", "file:///3", "file:///2"}))
        << "by folded title, then the exact title, then the asset";
    // The flag has three states: true gives the one cloud item, false the four local ones, and a
    // query without it gives all five.
    EXPECT_EQ(SongLibrary::shared()->songs(MediaQuery{true, nullptr}).size(), 1u);
    EXPECT_EQ(SongLibrary::shared()->songs(MediaQuery{}).size(), 5u);
    // The filter answers true for items to keep and works together with the flag, so one of the
    // four local items drops out.
    const auto filtered = SongLibrary::shared()->songs(
        MediaQuery{false, [](const MediaItem& item) { return item.assetURL != "file:///4"; }});
    EXPECT_EQ(titlesOf(filtered), (std::vector<std::string>{"a", "\u00e1", "b"})) << "the filter, in title order";
}

// A folder item's id is the FNV-1a 64 of its path under the folder; its cover is the attached
// picture, else a picture beside it, kept until the song file changes.
TEST_F(SongLibraryTest, FolderItemsCarryStableIdsAndTheirCovers) {
    // Pins the hash to known values, the first being its start value with no bytes mixed in. A
    // changed hash would change the id of every song.
    EXPECT_EQ(fnv1a64(""), 14695981039346656037ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    const fs::path music = fs::path(dir_.path()) / "music";
    Canvas red(Size(4, 2), 1);
    red.fillRect(Rect(0, 0, 4, 2), Color::rgb255(255, 0, 0));
    auto png = ImageCodec::encodePNG(*red.makeImage(), 9);
    ASSERT_TRUE(png.ok());
    fs::create_directories(music / "Band");
    ASSERT_EQ(writeSongFile(music / "Band" / "pictured.flac", "flac", AV_CODEC_ID_FLAC, {{"title", "Pictured"}}, false, *png), "");
    ASSERT_EQ(writeSongFile(music / "beside.wav", "wav", AV_CODEC_ID_PCM_S16LE, {{"title", "Beside"}}), "");
    // This song sits in a folder of its own. The cover.jpg written below lies one level up and
    // must not be taken for it.
    fs::create_directories(music / "bare");
    ASSERT_EQ(writeSongFile(music / "bare" / "bare.wav", "wav", AV_CODEC_ID_PCM_S16LE, {{"title", "Bare"}}), "");
    Canvas blue(Size(8, 8), 1);
    blue.fillRect(Rect(0, 0, 8, 8), Color::rgb255(0, 0, 255));
    auto jpeg = ImageCodec::encodeJPEG(*blue.makeImage(), 0.9);
    ASSERT_TRUE(jpeg.ok());
    std::ofstream(music / "cover.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));

    FolderSongLibrary library(music.string());
    std::map<std::string, MediaItem> byTitle;
    // Keyed by title because the checks below pick out single songs, whatever their order in the
    // list.
    for (const MediaItem& item : library.songs({})) byTitle[item.title] = item;
    ASSERT_EQ(byTitle.size(), 3u);
    EXPECT_EQ(byTitle["Pictured"].persistentID, fnv1a64("Band/pictured.flac"));
    EXPECT_EQ(byTitle["Bare"].persistentID, fnv1a64("bare/bare.wav"));
    // A second library object over the same folder must arrive at the same id, so the id cannot
    // come from a counter or from the object.
    EXPECT_EQ(FolderSongLibrary(music.string()).songs({}).front().persistentID, library.songs({}).front().persistentID)
        << "the same in every run";

    auto pictured = SongLibrary::artwork(byTitle["Pictured"], Size(55, 55));
    ASSERT_TRUE(pictured);
    // The 4 x 2 cover is fitted into 55 x 55: the width fills the box and the height is 55 x 2 / 4
    // = 27.5. With a scale of 2 that makes 110 x 55 pixels.
    EXPECT_EQ(pictured->size(), Size(55, 27.5)) << "fitted, proportions kept";
    EXPECT_EQ(pictured->scale(), 2);
    EXPECT_TRUE(SongLibrary::artwork(byTitle["Beside"], Size(90, 90)));
    EXPECT_FALSE(SongLibrary::artwork(byTitle["Bare"], Size(90, 90)));
    EXPECT_FALSE(SongLibrary::artwork(MediaItem{"No file", "", "", "", false, 1}, Size(90, 90)));

    // Kept while the song file stays as it was; read again once it changed.
    fs::remove(music / "cover.jpg");
    // The picture file is gone, so this can only be answered from what the earlier request kept.
    // That request for the same item has to come first.
    EXPECT_TRUE(SongLibrary::artwork(byTitle["Beside"], Size(90, 90)));
    ASSERT_EQ(writeSongFile(music / "beside.wav", "wav", AV_CODEC_ID_PCM_S16LE, {{"title", "Beside again"}}), "");
    // Set 5 s ahead of now, so the time surely differs from the one seen earlier. The kept cover
    // is then dropped, and with cover.jpg removed there is none to find.
    fs::last_write_time(music / "beside.wav", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_FALSE(SongLibrary::artwork(byTitle["Beside"], Size(90, 90)));
}

}  // namespace
}  // namespace rh::test
