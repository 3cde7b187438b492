// The app's messaging screens: thin subclasses of the module's screens that give them the app's
// navigation bar (white tint, "nav_bar_bg", opaque, shown; white demi-bold titles of 18 pt on the
// home and the picker, 17 pt on the chat), the light status bar and the back actions, and the
// scenes of storyboard "Chat" that build them:
//   "chatRoot2": the conversations home, a right "new message" button, the "summary" prototype
//                (a 40 pt avatar container and the title);
//   "chat":      a conversation list with a 30 pt header "people you don't know" and a back button;
//   "pickroot":  a navigation controller over the picker: a 44 pt search bar, a "close" button and
//                the segue "content" to the list with its "cell" prototype;
//   the nib "MQConversationTableCell" (the conversation row).
//
// Main thread only.
#pragma once

#include <memory>

#include "messaging/MQConversationScreens.h"
#include "messaging/MQMessagesViewController.h"
#include "messaging/MQPickPeople.h"

namespace rh {

// The app's bar look on `screen`'s navigation controller (nothing without one).
void rhmqStyleNavigationBar(ViewController& screen, double titleSize);

class RHMQTabbedConversationsViewController : public MQConversationHomeViewController {
public:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    void backToReelhop();
};

class RHMQConversationViewController : public MQConversationsTableViewController {
public:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    // Filter 2: a blank screen; any other: the scene "empty".
    std::shared_ptr<ViewController> defaultPlaceHolderVC() override;
    void backToReelhop();
};

class RHMQMessagesViewController : public MQMessagesViewController {
public:
    void viewWillAppear(bool animated) override;
};

class RHMQPickPeopleSearchContainerViewController : public MQPickPeopleSearchContainerViewController {
public:
    void viewWillAppear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
};

class RHMQPickPeopleTableViewController : public MQPickPeopleTableViewController {};

// Registers "Chat" "chatRoot2", "chat", "pickroot" and the nib "MQConversationTableCell". A launch
// step, before the host adapter's stand-ins. Idempotent.
void registerMessagingScenes();

}  // namespace rh
