#include <gtest/gtest.h>

#include "nmea_view.h"

namespace {

// $GPGGA with a checksum computed here, so that the cases stay readable.
std::string sentence(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

TEST(ConsoleView, DecodesAGgaSentence) {
    auto fix = decodeGga(sentence("GPGGA,120000.00,4024.0080,N,00342.2280,W,4,12,0.9,650.25,M,50.1,M,1.5,0001"));
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->quality, 4);
    EXPECT_EQ(fix->satellites, 12);
    EXPECT_NEAR(fix->latitude, 40.40013333, 1e-7);
    EXPECT_NEAR(fix->longitude, -3.70380000, 1e-7);
    EXPECT_DOUBLE_EQ(fix->height, 650.25);
    EXPECT_EQ(fix->age, "1.5");
    EXPECT_STREQ(fixQualityName(fix->quality), "RTK fixed");
}

TEST(ConsoleView, RefusesWhatIsNoGoodGga) {
    std::string good = sentence("GPGGA,120000.00,4024.0080,S,00342.2280,E,1,08,0.9,650.0,M,50.1,M,,");
    ASSERT_TRUE(decodeGga(good));
    EXPECT_LT(decodeGga(good)->latitude, 0);
    std::string corrupted = good;
    corrupted[10] = '9';
    EXPECT_FALSE(decodeGga(corrupted)) << "checksum";
    EXPECT_FALSE(decodeGga(sentence("GPGSA,A,3,01,02,03,,,,,,,,,,1.5,0.9,1.2")));
    EXPECT_FALSE(decodeGga(sentence("GPGGA,1,2")));
    EXPECT_FALSE(decodeGga("GPGGA no dollar"));
    EXPECT_FALSE(decodeGga("$GPGGA,*"));
}

TEST(ConsoleView, AssemblesLinesAcrossChunks) {
    ReceiverView view;
    std::string gga = sentence("GPGGA,120000.00,4024.0080,N,00342.2280,W,1,09,0.9,650.0,M,50.1,M,,");
    std::string all = gga + "STATUS,12.5,0.0,3,1,7,64,0,0,5\r\n";
    view.add(all.substr(0, 20));
    EXPECT_FALSE(view.gga());
    view.add(all.substr(20, 70));
    view.add(all.substr(90));
    ASSERT_TRUE(view.gga());
    EXPECT_EQ(view.gga()->satellites, 9);
    EXPECT_EQ(view.statusLine(), "STATUS,12.5,0.0,3,1,7,64,0,0,5");
    EXPECT_EQ(view.lines(), 2);
}

}  // namespace
