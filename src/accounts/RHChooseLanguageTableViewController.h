// RHChooseLanguageTableViewController (the root of "Profile" "chooseLanguageNav", presented by the
// settings screen): the interface language, one of the candidates the system has locale data for
// (each named in itself, title-cased, in the app language's collation order) or the system
// default (row 0). Save sends the session with "languageCode" (the choice, or the first preferred
// language for Default), "countryCode" and "timeZone" in one edit request under a HUD; success
// copies the answer into the session, switches the app's language (ManualSelectLanguage, which
// stores or clears the preference), drops messaging's cached conversations screen
// (AccountsSeams::messaging()->resetConversationsHome()) and dismisses everything above the launch
// screen, which then builds a new interface. A failed save keeps the chooser open with its choice
// and puts the session's three fields back (saved), so no later profile edit sends them.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/TableView.h"

namespace rh {

class BarButtonItem;

class RHChooseLanguageTableViewController : public TableViewController {
public:
    static constexpr const char* kNavSceneIdentifier = "chooseLanguageNav";
    static constexpr const char* kCellIdentifier = "cell";
    // The candidates, in this order.
    static const std::vector<std::string>& candidateCodes();

    struct Entry {
        std::string lang;
        std::string name;  // in itself, title-cased
    };

    RHChooseLanguageTableViewController();
    static void registerScenes();

    std::vector<Entry> langs;
    std::optional<std::string> previousSelction;
    std::optional<std::string> currentSelected;
    std::shared_ptr<BarButtonItem> saveButton;

    void updateSaveButtonStatus();
    void cancelTapped();
    void saveTapped();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    size_t numberOfSectionsInTableView(TableView&) override { return 1; }
    size_t tableViewNumberOfRowsInSection(TableView&, size_t) override { return langs.size() + 1; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, IndexPath path) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, size_t) override { return std::nullopt; }
    std::optional<std::string> tableViewTitleForFooterInSection(TableView&, size_t) override { return std::nullopt; }
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath) override { return 44.0; }
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t) override { return std::nullopt; }
    std::optional<double> tableViewHeightForFooterInSection(TableView&, size_t) override { return std::nullopt; }
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;
};

}  // namespace rh
