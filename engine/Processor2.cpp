/*
 * Default bodies for Processor2's list and parameter helpers. Each is built only from the counts,
 * names and values that a subclass answers, so a subclass gets these helpers without overriding
 * them.
 */
#include "engine/Processor2.h"

void Processor2::GetProgramNames(juce::StringArray& names)
{
    const int count = GetNumPrograms();
    for (int i = 0; i < count; ++i)
        names.add(GetProgramName(i));
}

void Processor2::GetParameterLayout(int columns, std::vector<int>& layout)
{
    // A layout needs at least one column; a non-positive count would divide
    // by zero below.
    if (columns < 1)
        columns = 1;

    const int n = GetNumParameters();
    // Rows per column, rounded up. For example, 7 parameters in 3 columns give 3 rows, and the
    // layout reads 0 -1 1 -1 2 -2 3 -1 4 -1 5 -2 6.
    const int rows = n / columns + (n % columns != 0 ? 1 : 0);
    for (int i = 0; i < n; ++i)
    {
        if (i > 0)
            layout.push_back(i % rows == 0 ? -2 : -1);
        layout.push_back(i);
    }
    for (int i = n; i < columns; ++i)
        layout.push_back(-1);
}

void Processor2::GetParameterNames(juce::StringArray& names)
{
    const int count = GetNumParameters();
    for (int i = 0; i < count; ++i)
    {
        const juce::String name = GetParameterName(i);
        names.add(name.isEmpty() ? juce::String("Unnamed") : name);
    }
}

double Processor2::GetParameterChecksum()
{
    double sum = 1.0;
    // With no parameters the result is exactly 1.
    for (int i = 0; i < GetNumParameters(); ++i)
        sum += GetParameter(i);
    return sum;
}

void Processor2::GetParameterRange(int /*index*/, double& min, double& max, double& step, bool& isInteger)
{
    min = 0.0;
    max = 1.0;
    step = 0.01;
    isInteger = false;
}

juce::String Processor2::GetParameterText(int index)
{
    return juce::String(GetParameter(index));
}
