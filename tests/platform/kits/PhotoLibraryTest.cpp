// The folder-backed photo library: authorisation, saves that copy into the library folder and
// answer on the main queue, and the errors for denied access and files that are not movies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dispatch/RunLoop.h"
#include "platform/kits/PhotoLibrary.h"
#include "support/TestHome.h"

namespace rh::photo_library_test {

class PhotoLibraryTest : public test::TestHomeTest {
protected:
    void SetUp() override { PhotoLibrary::resetForTesting(); }
    void TearDown() override { PhotoLibrary::resetForTesting(); }

    struct Answer {
        std::string path;
        std::optional<Error> error;
        void* context = nullptr;
        bool onMain = false;
    };
    // Saves and runs the main loop until the answer arrives.
    std::vector<Answer> save(const std::string& path, void* context = nullptr) {
        // The callback captures this local by reference, so the answer has to arrive inside
        // runUntilIdle() below, before the vector is returned.
        std::vector<Answer> answers;
        PhotoLibrary::saveVideoAtPathToSavedPhotosAlbum(
            path, [&](const std::string& p, std::optional<Error> e, void* c) { answers.push_back({p, e, c, isMainThread()}); },
            context);
        EXPECT_TRUE(answers.empty()) << "the answer comes later, on the main queue";
        RunLoop::main().runUntilIdle();
        return answers;
    }
    std::string movieFile(const std::string& name, std::string_view head) {
        const std::string path = home_.file(name);
        // The 64 zero bytes follow the head, so a 12-byte head gives a file of 76 bytes.
        std::ofstream(path, std::ios::binary) << head << std::string(64, '\0');
        return path;
    }
};

TEST_F(PhotoLibraryTest, ASaveCopiesTheMovieIntoTheLibraryFolder) {
    EXPECT_EQ(PhotoLibrary::authorizationStatus(), PhotoAuthorizationStatus::NotDetermined);
    // The length 12 is passed because the text starts with zero bytes and would otherwise be read
    // as empty. The literal is split so that the f of ftyp is not taken as another hex digit of
    // \x18.
    const std::string movie = movieFile("movie.mp4", std::string("\0\0\0\x18" "ftypmp42", 12));
    int context = 7;
    auto answers = save(movie, &context);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].path, movie);
    EXPECT_FALSE(answers[0].error);
    // The pointer itself must come back, not a copy of the 7 it points to.
    EXPECT_EQ(answers[0].context, &context);
    EXPECT_TRUE(answers[0].onMain);
    EXPECT_EQ(PhotoLibrary::authorizationStatus(), PhotoAuthorizationStatus::Authorized) << "the prompt said yes";
    const auto saved = PhotoLibrary::savedVideos();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].sourcePath, movie);
    EXPECT_EQ(std::filesystem::path(saved[0].libraryPath).parent_path(), PhotoLibrary::libraryPath());
    EXPECT_EQ(std::filesystem::file_size(saved[0].libraryPath), std::filesystem::file_size(movie));
    EXPECT_EQ(std::filesystem::path(saved[0].libraryPath).extension(), ".mp4");
}

TEST_F(PhotoLibraryTest, DeniedAccessAndFilesThatAreNotMoviesAnswerErrors) {
    const std::string movie = movieFile("movie.mov", std::string("\0\0\0\x08" "wide", 8));
    struct Case {
        std::string name;
        PhotoAuthorizationStatus status;
        std::string path;
        PhotoLibraryErrorCode code;
    };
    // The two refused cases use a real file with a movie head, so the status alone decides their
    // error. The text case carries the .mp4 extension, which shows that the name is not enough to
    // pass as a movie.
    const std::vector<Case> cases = {
        {"denied", PhotoAuthorizationStatus::Denied, movie, PhotoLibraryErrorCode::AccessDenied},
        {"restricted", PhotoAuthorizationStatus::Restricted, movie, PhotoLibraryErrorCode::AccessDenied},
        {"missing", PhotoAuthorizationStatus::Authorized, home_.file("none.mp4"), PhotoLibraryErrorCode::NotAVideo},
        {"text", PhotoAuthorizationStatus::Authorized, movieFile("notes.mp4", "just some text"),
         PhotoLibraryErrorCode::NotAVideo},
        {"folder", PhotoAuthorizationStatus::Authorized, home_.path(), PhotoLibraryErrorCode::NotAVideo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoLibrary::setAuthorizationStatus(c.status);
        auto answers = save(c.path);
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_TRUE(answers[0].error);
        EXPECT_EQ(answers[0].error->domain(), kPhotoLibraryErrorDomain);
        EXPECT_EQ(answers[0].error->code(), int64_t(c.code));
        // A failed save leaves the status as it was set.
        EXPECT_EQ(PhotoLibrary::authorizationStatus(), c.status);
    }
    EXPECT_TRUE(PhotoLibrary::savedVideos().empty());
    // is_empty() throws for a path that does not exist, so exists() is asked first. A missing
    // folder and an empty one both pass.
    EXPECT_FALSE(std::filesystem::exists(PhotoLibrary::libraryPath()) &&
                 !std::filesystem::is_empty(PhotoLibrary::libraryPath()));
}

}  // namespace rh::photo_library_test
