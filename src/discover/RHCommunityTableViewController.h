// RHCommunityTableViewController ("Discovery" "community"): the older explore screen. A table of the
// signed-in user's own row (section 0), four function rows (section 1: popular now, leaderboard,
// song chart, shake it off) and up to 8 promoted hashtags, those in a contest first (section 2,
// "contests", only while there is one). It gives itself a tab item, the title "community" and a
// find-friends button.
//
// `data`: index 0 the user's own User row (null while nobody is signed in: selecting it asks the
// sign-in gate), 1-4 the function rows ({"imageName", "text", "name"}), 5 on the hashtags. The
// stored promoted hashtags show when the view loads; every appearance asks the service again
// (GET "rest/v2/tags/promoted", pageNo 1, pageSize 8): an answer replaces the hashtag rows and
// leaves in the server-data store only the hashtags it held (none for an empty answer); a failure
// is logged ("log klippet tag error:") and the rows stay. Answers arriving after the screen left
// still update `data`.
//
// Rows lead on by links (hashtag page, klippet shake, find friends) with the screen as sender, by
// pushing the leaderboard ("Discovery" "topEventTableCtrl") and the stand-alone viewer ("Shared"
// "nonfeeds", given the popular list through DiscoverSeams). A selection switches the table's
// touches off for 1.0 s before the row's action.
//
// Cells: RHCommFuncCell ("commFuncCell"), RHCommTagCell ("commTagCell"), and "commUserCell" from
// DiscoverSeams (a plain default-style cell while none is installed).
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "discover/RHCellConifg.h"
#include "lists/NQObject.h"
#include "platform/ui/TableView.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class KlippetTag;
class MappingResult;

class RHCommFuncCell : public TableViewCell, public RHCellConifg {
public:
    static constexpr const char* kReuseIdentifier = "commFuncCell";
    explicit RHCommFuncCell(Style style = Style::Default, const std::string& reuseIdentifier = kReuseIdentifier);

    bool configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) override;
    bool respondsToClicked() const override { return true; }
    bool clicked() override;
    // Pushes (or presents) the leaderboard for an event key.
    void openTopEvent(const std::string& event);
    void popularTapped();

    std::shared_ptr<ImageView> iconView;
    std::shared_ptr<Label> funcName;
    Value data;

    void layoutSubviews() override;

private:
    std::optional<IndexPath> indexPath_;
};

class RHCommTagCell : public TableViewCell, public RHCellConifg {
public:
    static constexpr const char* kReuseIdentifier = "commTagCell";
    explicit RHCommTagCell(Style style = Style::Default, const std::string& reuseIdentifier = kReuseIdentifier);

    bool configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) override;
    bool respondsToClicked() const override { return true; }
    bool clicked() override;

    std::shared_ptr<Label> tagLabel, inContestLabel;
    std::shared_ptr<KlippetTag> tag;

    void layoutSubviews() override;
};

class RHCommunityTableViewController : public TableViewController, public RHSchemeTarget {
public:
    static constexpr const char* kSceneIdentifier = "community";
    static constexpr const char* kUserCellIdentifier = "commUserCell";

    RHCommunityTableViewController();

    const NQObjectArray& data() const { return data_; }
    void setData(NQObjectArray data) { data_ = std::move(data); }

    void awakeFromNib() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    void initialTableData();
    void fetchLocalTags();
    void fetchRemoteTags();
    void openPersonAdd();

    size_t numberOfSectionsInTableView(TableView&) override;
    size_t tableViewNumberOfRowsInSection(TableView&, size_t section) override;
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath path) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath path) override;
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t section) override;
    std::optional<double> tableViewHeightForFooterInSection(TableView&, size_t) override { return 0.0; }
    std::shared_ptr<View> tableViewViewForHeaderInSection(TableView&, size_t section) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;

private:
    // The data index of a row.
    static size_t dataIndex(IndexPath path);
    void remoteTagsArrived(const MappingResult& result);
    static void appendContestsFirst(NQObjectArray& rows, const std::vector<std::shared_ptr<KlippetTag>>& tags);

    NQObjectArray data_;
};

}  // namespace rh
