// PhotoBrowser: a full-screen viewer of photos, one page each in a horizontally paged scroll view.
// Its delegate gives the number of photos, the photo at an index and hears taps on a photo and the
// done button. A photo comes from an image, a file or a URL ("file://" decodes at once, and only a
// file inside the app's home or bundle; an http URL through the process-wide URL loader, none when
// unset); its `underlyingImage` is none until loaded. Each page is a ZoomingScrollView that
// `configurePage` sets up (a subclass adds its own).
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

namespace rh {

class PhotoBrowser;

class PhotoBrowserPhoto : public std::enable_shared_from_this<PhotoBrowserPhoto> {
public:
    using Loader = std::function<void(const std::string& url, std::function<void(ImagePtr)> done)>;
    static std::shared_ptr<PhotoBrowserPhoto> photoWithImage(ImagePtr image);
    static std::shared_ptr<PhotoBrowserPhoto> photoWithURL(std::string url);
    static std::shared_ptr<PhotoBrowserPhoto> photoWithFile(const std::string& path);
    // Loads http URLs; tests and the app install it.
    static Loader& urlLoader();

    ImagePtr underlyingImage() const { return image_; }
    const std::optional<std::string>& url() const { return url_; }
    // Starts loading (once); `done` runs when the image is there (at once when it is).
    void loadUnderlyingImageAndNotify(std::function<void()> done);

private:
    ImagePtr image_;
    std::optional<std::string> url_;
    bool loading_ = false;
    std::vector<std::function<void()>> waiting_;
};

class PhotoBrowserDelegate {
public:
    virtual ~PhotoBrowserDelegate() = default;
    virtual size_t numberOfPhotosInPhotoBrowser(PhotoBrowser&) = 0;
    virtual std::shared_ptr<PhotoBrowserPhoto> photoBrowserPhotoAtIndex(PhotoBrowser&, size_t index) = 0;
    virtual void photoBrowserDidTapPhotoAtIndex(PhotoBrowser&, size_t) {}
    virtual void photoBrowserDidFinish(PhotoBrowser&) {}
};

// One page: a zoomable picture.
class ZoomingScrollView : public ScrollView {
public:
    explicit ZoomingScrollView(Rect frame = {});
    ImageView& photoImageView() const { return *image_; }
    std::shared_ptr<PhotoBrowserPhoto> photo() const { return photo_; }
    void setPhoto(std::shared_ptr<PhotoBrowserPhoto> photo);
    size_t index = 0;
    // Whether touches reach the content at once (no delay).
    bool delaysContentTouches = true;
    std::function<void()> onTap;
    const std::shared_ptr<TapGestureRecognizer>& tapRecognizer() const { return tap_; }
    void layoutSubviews() override;
    void describe(std::ostream& out) const override;

private:
    std::shared_ptr<ImageView> image_;
    std::shared_ptr<PhotoBrowserPhoto> photo_;
    std::shared_ptr<ActivityIndicatorView> spinner_;
    std::shared_ptr<TapGestureRecognizer> tap_;
};

class PhotoBrowser : public ViewController, public ScrollViewDelegate {
public:
    PhotoBrowser() = default;
    ~PhotoBrowser() override;

    void setDelegate(std::weak_ptr<PhotoBrowserDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<PhotoBrowserDelegate> delegate() const { return delegate_.lock(); }

    // Settings.
    bool displayActionButton = true;
    bool displayNavArrows = false;
    bool displaySelectionButtons = false;
    bool alwaysShowControls = false;
    bool zoomPhotosToFill = true;
    bool enableGrid = true;
    bool startOnGrid = false;

    // Asks the delegate again and rebuilds the pages (keeps the index when it still exists).
    void reloadData();
    size_t currentIndex() const { return current_; }
    void setCurrentPhotoIndex(size_t index);
    size_t numberOfPhotos() const { return count_; }
    std::shared_ptr<PhotoBrowserPhoto> photoAtIndex(size_t index);
    ScrollView& pagingScrollView() const { return *paging_; }
    const std::vector<std::shared_ptr<ZoomingScrollView>>& pages() const { return pages_; }
    std::shared_ptr<Button> doneButton() const { return done_; }

    // Sets up a page for an index (a subclass adds its own after this).
    virtual void configurePage(ZoomingScrollView& page, size_t index);
    // The done button: tells the delegate and dismisses the browser.
    virtual void doneButtonPressed();
    // Whether a tap on a page goes to the delegate (a subclass may swallow one).
    virtual bool shouldDeliverTapOnPage() { return true; }
    // Places the pages and the controls.
    virtual void performLayout();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void scrollViewDidScroll(ScrollView&) override;

private:
    std::weak_ptr<PhotoBrowserDelegate> delegate_;
    std::shared_ptr<ScrollView> paging_;
    std::shared_ptr<Button> done_;
    std::vector<std::shared_ptr<ZoomingScrollView>> pages_;
    std::vector<std::shared_ptr<PhotoBrowserPhoto>> photos_;
    size_t count_ = 0;
    size_t current_ = 0;
    bool laidOut_ = false;
};

}  // namespace rh
