// The profile screens' look in one place: sizes, colours, fonts and picture names of the header and
// the editor (the grid cell's marks are the shared klippet square's). Values only.
#pragma once

#include "platform/graphics/Color.h"

namespace rh::accounts_look {

// Header: rows from the top (the bio area's height is its constraint's constant).
inline constexpr double kHeaderFixedHeight = 266;  // everything but the bio area
inline constexpr double kAvatarTop = 12;
inline constexpr double kAvatarSide = 80;
inline constexpr double kFeaturedSide = 22;
inline constexpr double kHandleTop = 98;
inline constexpr double kCountsTop = 124;
inline constexpr double kCountNumberHeight = 22;
inline constexpr double kCountCaptionHeight = 16;
inline constexpr double kColumnWidth = 64;
inline constexpr double kButtonsTop = 170;
inline constexpr double kButtonHeight = 34;
inline constexpr double kFollowButtonWidth = 160;
inline constexpr double kSquareButtonWidth = 34;
inline constexpr double kButtonGap = 8;
inline constexpr double kBioTop = 210;
inline constexpr double kBioSideInset = 20;
inline constexpr double kBioVerticalInset = 12;
inline constexpr double kStatisticsHeight = 22;
inline constexpr double kEmptyTextHeight = 30;
inline constexpr double kMinBioHeight = 69;
inline constexpr double kBioExtraHeight = 25;

// The four count columns' centre-X constants: the column's centre lies that far left of the middle.
inline constexpr double kFollowColumnWithInstagram = 96, kFansColumnWithInstagram = 32,
                        kLikesColumnWithInstagram = -32, kInstagramColumn = -96;
inline constexpr double kFollowColumn = 80, kFansColumn = 0, kLikesColumn = -80;

inline Color headerBackground() { return Color::rgb255(34, 34, 34); }
inline Color captionColor() { return Color::rgb255(170, 170, 170); }
inline Color followedColor() { return Color::rgb255(25, 185, 154); }
inline Color requestedColor() { return Color::black(0.1); }

// Editor.
inline constexpr double kEditorPhotoRowHeight = 120;
inline constexpr double kEditorPhotoSide = 80;
inline constexpr double kEditorRowHeight = 44;
inline constexpr double kEditorBioRowHeight = 100;
inline constexpr double kSectionHeaderHeight = 20;
inline constexpr double kSectionFooterHeight = 10;
inline Color disabledHandleColor() { return Color::rgb255(153, 153, 153); }
inline Color sectionTitleColor() { return Color::rgb255(170, 170, 170); }
inline Color bioPlaceholderLoadColor() { return Color::rgb255(170, 170, 170); }  // light grey
inline Color bioPlaceholderEditColor() { return Color::rgb255(128, 128, 128); }  // grey

// Pictures.
inline constexpr const char* kRegisterPhotoImage = "profile_photo_register";
inline constexpr const char* kNavBarBackgroundImage = "nav_bar_bg";
inline constexpr const char* kCloseImage = "close";

}  // namespace rh::accounts_look
