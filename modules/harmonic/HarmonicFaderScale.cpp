/*
 * Paints the fader row's static face in three passes: relief lines for every dB level plus the
 * bottom line, then for each of the eight columns its harmonic label, rounded slot and interval
 * label, then the dB labels on both sides. Lines and labels share one height formula, so each
 * label stays level with its line.
 */
#include "modules/harmonic/HarmonicFaderScale.h"

#include "Graphics/Texture.h"

#include <cmath>

namespace harmonicpanel
{
namespace
{
struct ScaleLevel
{
    float dB;
    const char* label;
};

constexpr ScaleLevel kLevels[] = {
    { 12.0f, "+12" }, { 9.0f, "+9" }, { 6.0f, "+6" }, { 3.0f, "+3" },
    { 0.0f, "+0" },   { -6.0f, "-6" }, { -12.0f, "-12" }, { -24.0f, "-24" },
};
// The bottom line has no entry in kLevels. Its label uses -90 dB, whose offset is only about
// 0.0011, so the label sits on the bottom line.
constexpr float kBottomLabelDb = -90.0f;

constexpr const char* kHarmonicLabels[] = { "H1", "H2", "H3", "H4", "H5", "H6", "H7", "H8" };
constexpr const char* kIntervalLabels[] = { "root", "oct", "5th", "oct", "3rd", "5th", "b7th", "oct" };

constexpr float kFaderTop = 0.2f;
constexpr float kFaderHeight = 0.4f;
constexpr float kBottom = 0.6f;
constexpr float kLabelBase = 0.58f;
constexpr float kLineThickness = 0.005f;
constexpr float kSlotOffset = 0.3666667f; // of the column width
constexpr float kSlotWidth = 0.2666667f;

// Distance of a level's line above the bottom line.
float LevelOffset(float dB)
{
    // Example: 0 dB gives 0.2 (y 0.4, unity), and +12 dB gives 0.2 * sqrt(3.98) ≈ 0.399, nearly
    // the slot top at 0.2. Lower levels crowd toward the bottom.
    return 0.2f * std::sqrt(std::pow(10.0f, dB / 20.0f));
}

// Labels are 0.04 high and start at kLabelBase, 0.02 above where the line would be, so each label
// is centred on its line. One copy goes left of the lines and one goes right.
void ScaleLabel(DrawList& list, const char* text, float y)
{
    list.Text(text, 1, 0, 0.02f, y, 0.1f, 0.04f);
    list.Text(text, 1, 0, 0.91f, y, 0.05f, 0.04f);
}
} // namespace

void PaintHarmonicFaderScale(Texture& panel, float firstColumn, float columnWidth)
{
    panel.relief.SetColour(DrawList::GreyLevel(0.95f));
    for (const ScaleLevel& level : kLevels)
    {
        const float y = kBottom - LevelOffset(level.dB);
        panel.relief.Line(0.1f, y, 0.9f, y, kLineThickness);
    }
    // Drawn on its own because it stands for silence, which LevelOffset only approaches.
    panel.relief.Line(0.1f, kBottom, 0.9f, kBottom, kLineThickness);

    panel.brightness.SetColour(DrawList::GreyLevel(0.2f));
    for (int i = 0; i < 8; ++i)
    {
        const float x = firstColumn + columnWidth * static_cast<float>(i);
        // The slot starts 0.3667 of the column in and is 0.2667 wide, so its middle falls at half
        // the column.
        const float slotX = x + kSlotOffset * columnWidth;
        const float slotW = kSlotWidth * columnWidth;
        panel.brightness.Text(kHarmonicLabels[i], 1, 0, x, 0.13f, columnWidth, 0.06f);
        panel.relief.ReliefRoundedRect(slotX, kFaderTop, slotW, kFaderHeight, 0.1f, 0.1f, 1.0f, 0.9f);
        panel.brightness.RoundedRect(slotX, kFaderTop, slotW, kFaderHeight, 0.1f, 0.0f);
        panel.brightness.Text(kIntervalLabels[i], 1, 0, x, 0.62f, columnWidth, 0.06f);
    }

    for (const ScaleLevel& level : kLevels)
        ScaleLabel(panel.brightness, level.label, kLabelBase - LevelOffset(level.dB));
    ScaleLabel(panel.brightness, "-90", kLabelBase - LevelOffset(kBottomLabelDb));
}
} // namespace harmonicpanel
