// The discover screens' look in one place: sizes, colours, fonts, picture names and timings of the
// chart and grid cells, the search field, the banner carousel, the community screen and the
// leaderboard. Values only.
#pragma once

#include "platform/graphics/Color.h"

namespace rh::discover_look {

// Chart cells.
inline constexpr double kTopSongRowHeight = 100;  // what the song cell answers
inline constexpr double kTopUserRowHeight = 65;
inline constexpr double kChartSongRowHeight = 80;  // what the chart screen sets
inline constexpr double kChartUserRowHeight = 65;
inline constexpr double kSeqWidth = 36;
inline constexpr double kChartIconSide = 50;
inline constexpr double kChartGap = 10;
inline Color chartBackground() { return Color::rgb255(238, 238, 238); }
inline Color chartRowBackground() { return Color::white(); }
inline Color seqColor() { return Color::rgb255(255, 15, 80); }
inline Color chartDetailColor() { return Color::rgb255(102, 102, 102); }

// Grid cells.
inline constexpr double kTagLabelHeight = 24;
inline constexpr double kMarkInset = 4;

// Search field.
inline constexpr double kSearchInset = 30;           // text and editing rectangles, left and right
inline constexpr double kSearchLeftViewShift = 10;   // the left view moves this far right
inline constexpr double kGlassSide = 13;
inline constexpr double kGlassEditingX = 10, kGlassEditingY = 8;
inline constexpr double kGlassRestX = 100;           // where endEditingUI slides the glass
inline constexpr double kGlassCentreOffset = 20;     // left of the middle at set-up
inline constexpr double kRestingPlaceholderWidth = 200, kRestingPlaceholderHeight = 30;
inline constexpr double kSearchFontSize = 15;
inline constexpr double kSearchCornerRadius = 5;
inline constexpr double kSearchMoveDuration = 0.25;
inline Color searchRestBackground() { return Color::black(0.15); }
inline Color searchEditingBackground() { return Color{0.9294, 0.9333, 0.9333, 1}; }
inline Color searchPlaceholderColor() { return Color{0.6, 0.6, 0.6, 1}; }
inline Color searchGlassColor() { return Color::rgb255(211, 211, 211); }

// Banner carousel.
inline constexpr double kBannerInterval = 5.0;
inline constexpr double kBannerTitleHeight = 30;
inline constexpr double kBannerTitleInset = 15;
inline constexpr double kBannerTitleFontSize = 17;
inline constexpr double kBannerTitleMinimumScale = 0.7;
inline constexpr double kBannerDotSize = 7;
inline constexpr double kBannerIndicatorHeight = 36;
inline constexpr double kBannerIndicatorRise = 27.5;  // from the bottom: 18 − 3.5 + 13
inline Color bannerTitleStrip() { return Color::black(0.5); }
inline Color bannerDot() { return Color::white(1, 0.3); }

// Community screen.
inline constexpr double kCommUserRowHeight = 75;
inline constexpr double kCommRowHeight = 44;
inline constexpr double kCommHeaderHeights[3] = {10, 20, 35};
inline constexpr double kCommHeaderFontSize = 14;
inline constexpr double kCommTitleFontSize = 18;
inline constexpr double kCommIconSide = 24;
inline constexpr double kTabIconSide = 32;
inline constexpr int kCommMaxTags = 8;
inline constexpr int kCommFirstTagIndex = 5;
inline Color commGrey() { return Color{0.4, 0.4, 0.4, 1}; }
inline Color commShuffleColor() { return Color::rgb255(125, 189, 56); }
inline Color commSelectedTab() { return Color::rgb255(255, 15, 80); }
inline Color contestColor() { return Color::rgb255(255, 15, 80); }

// Leaderboard.
inline constexpr double kChartHeaderHeight = 99;
inline constexpr double kChartFooterHeight = 49;
inline constexpr double kChartPullAreaHeight = 400;
inline constexpr double kChartCloseSide = 44;

// Discover grid.
inline constexpr double kGridTagHeight = 50;
inline constexpr double kGridKlippetHeight = 150;
inline constexpr double kGridHeaderHeight = 322;
inline constexpr double kGridFooterHeight = 30;
inline constexpr double kGridPullAreaHeight = 400;
inline constexpr double kGridRefreshAge = 600;       // seconds before an appearance refreshes
inline constexpr double kGridUnhighlightDelay = 0.15;
inline Color gridHighlight() { return Color{0, 0, 1, 0.5}; }

// Banner header screen.
inline constexpr double kBannerTagFontSize = 19;
inline constexpr double kBannerPlayerCentreY = 165;
inline constexpr double kBannerDetailsBorder = 2;
inline constexpr double kChartButtonsCornerRadius = 3;
inline constexpr double kBannerHeaderHeight = 430;
inline constexpr double kBannerPlayerHeight = 330;

// Discover tab.
inline constexpr double kFindFriendIconSize = 17;
inline constexpr double kFindFriendButtonSide = 30;
inline constexpr double kSearchRowWidth = 270;
inline constexpr double kSearchRowHeight = 30;
inline constexpr double kSearchRowInset = 58;  // the bar's width less the find-friends item and margins
inline constexpr double kDiscoverTitleFontSize = 18;
inline Color searchCancelColor() { return Color::rgb255(51, 51, 51); }

// Older explore screens.
inline constexpr double kExploreTitleFontSize = 17;
inline constexpr double kExploreSegmentFontSize = 14;
inline constexpr double kExploreHeaderHeight = 260;
inline constexpr double kExploreBannerHeight = 160;
inline constexpr double kExploreCellHeight = 80;
inline constexpr double kStatusBarHeight = 20;

// Discover grid header.
inline constexpr double kDiscoveryBannerHeight = 240;
inline constexpr double kHeaderEntryFontSize = 11;
inline Color headerStripColor() { return Color::rgb255(20, 20, 20); }
inline Color headerEntryColor() { return Color::rgb255(48, 48, 48); }

// Moment grids and the hashtag strip.
inline constexpr double kNewDiscoveryInset = 338;
inline constexpr double kNewDiscoveryHeaderTop = -430;
inline constexpr double kNewDiscoveryRefreshShift = -340;
inline constexpr double kMomentTitleFontSize = 17;
inline Color photoPlaceholderGrey() { return Color{238.0 / 255.0, 238.0 / 255.0, 238.0 / 255.0, 1}; }

// Song and hashtag page headers.
inline constexpr double kPageHeaderWidth = 320;
inline constexpr double kSongHeaderHeight = 300;
inline constexpr double kTagHeaderHeight = 300;
inline constexpr double kPageSegBottom = 294;  // where the sort switch ends
inline constexpr double kPageSegmentFontSize = 14;
inline constexpr double kPageCartSize = 18;
inline constexpr double kPageCreateHeight = 30;
// "shoot now": at least this wide, its title kept this far from either round end.
inline constexpr double kPageCreateMinWidth = 80;
inline constexpr double kPageCreateTitleInset = 10;

// Pictures.
inline constexpr const char* kAlbumPlaceholder = "album_placeholder";
inline constexpr const char* kProfilePlaceholder = "profile_photo_placeholder";
inline constexpr const char* kCloseImage = "close";
inline constexpr const char* kBackImage = "navbar_back";

}  // namespace rh::discover_look
