/*
 * Checks the log through displayers that append what they receive to one shared vector, so a
 * single comparison covers text, error flag and the order between displayers.
 */
#include "system/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct Line
{
    std::string text;
    bool isError;
    int32_t value;
    int displayer;
    bool operator==(const Line& o) const
    {
        return text == o.text && isError == o.isError && value == o.value &&
               displayer == o.displayer;
    }
};

class CRecorder : public ILogDisplayer
{
public:
    CRecorder(std::vector<Line>& out, int id) : m_out(out), m_id(id) {}
    void display(const char* line, bool isError, int32_t value) override
    {
        m_out.push_back({line, isError, value, m_id});
    }

private:
    std::vector<Line>& m_out;
    int m_id;
};

} // namespace

TEST(EngineLog, LinesReachEveryDisplayerInOrder)
{
    std::vector<Line> lines;
    CRecorder a(lines, 1), b(lines, 2);
    addLogDisplayer(&a);
    addLogDisplayer(&b);
    addLogDisplayer(&a); // once only
    logInfo("%s %d %.2f\n", "Quat:", 3, 0.5);
    logError("Cannot add search directory!\n");
    // A null format is dropped before any displayer is called, so the expected list has no entry
    // for it.
    logInfo(nullptr);
    removeLogDisplayer(&a);
    // Formatting turns the two characters into one, and b alone receives it because a has just
    // been removed.
    logInfo("%%");
    removeLogDisplayer(&b);
    logInfo("gone");
    EXPECT_EQ(lines, (std::vector<Line>{{"Quat: 3 0.50\n", false, 0, 1},
                                        {"Quat: 3 0.50\n", false, 0, 2},
                                        {"Cannot add search directory!\n", true, 0, 1},
                                        {"Cannot add search directory!\n", true, 0, 2},
                                        {"%", false, 0, 2}}));
}

TEST(EngineLog, LongLinesAreCut)
{
    std::vector<Line> lines;
    CRecorder r(lines, 1);
    addLogDisplayer(&r);
    const std::string big(5000, 'z');
    // Formats to 5004 characters; the first 1023 are kept, so the tail is lost.
    logError("%s%s", big.c_str(), "tail");
    // Exactly the maximum length, which must arrive whole.
    logInfo("%s", std::string(LOG_LINE_MAX, 'y').c_str());
    // The log holds a bare pointer, so r must be removed before it goes out of scope.
    removeLogDisplayer(&r);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, std::string(1023, 'z'));
    EXPECT_EQ(lines[1].text, std::string(1023, 'y'));
}
