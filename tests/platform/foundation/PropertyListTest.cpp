#include <gtest/gtest.h>

#include "platform/foundation/PropertyList.h"

namespace rh::property_list_test {

TEST(PropertyListTest, ReadsEveryElementAndWritesItBack) {
    auto v = PropertyList::parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a comment -->
<plist version="1.0">
<array>
  <dict>
    <key>filterName</key><string>pop &amp; rock &#x263A;</string>
    <key>count</key><integer> -3 </integer>
    <key>ratio</key><real>0.8</real>
    <key>on</key><true/>
    <key>off</key><false/>
    <key>bytes</key><data>aGk=</data>
    <key>empty</key><array/>
    <key>nested</key><dict><key>a</key><string></string></dict>
  </dict>
</array>
</plist>)");
    ASSERT_TRUE(v.ok()) << v.error().debugDescription();
    const Value& d = (*v)[0];
    EXPECT_EQ(d["filterName"].stringValue(), "pop & rock \xE2\x98\xBA");
    EXPECT_EQ(*d["count"].ifInt(), -3);
    EXPECT_EQ(*d["ratio"].ifDouble(), 0.8);
    EXPECT_TRUE(*d["on"].ifBool());
    EXPECT_FALSE(*d["off"].ifBool());
    EXPECT_EQ(*d["bytes"].ifData(), (Bytes{'h', 'i'}));
    EXPECT_TRUE(d["empty"].isArray());
    EXPECT_EQ(d["nested"]["a"].stringValue(), "");
    auto again = PropertyList::parse(PropertyList::write(*v));
    ASSERT_TRUE(again.ok()) << again.error().debugDescription();
    EXPECT_EQ(*again, *v);
}

TEST(PropertyListTest, MalformedTextIsAnError) {
    for (const char* text : {"", "<array></array>", "<plist><array><string>a</array></plist>",
                             "<plist><dict><string>a</string></dict></plist>", "<plist><integer>1x</integer></plist>",
                             "<plist><string>a &bogus; b</string></plist>", "<plist><string>open</plist>",
                             "<plist><thing/></plist>", "<plist><true>x</true></plist>", "<plist><array/></plist> trailing"}) {
        EXPECT_FALSE(PropertyList::parse(text).ok()) << text;
    }
    EXPECT_FALSE(PropertyList::readFile("/nonexistent/filters.plist").ok());
}

}  // namespace rh::property_list_test
