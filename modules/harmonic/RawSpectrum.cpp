/*
 * A module that draws the spectrum of one built-in model and makes no sound. Prepare loads stream
 * kStream through the model library and copies, for kTableRows rows (model rows 0, 4, 8 and so on)
 * of pitch kPitch, layer 1, the levels of harmonics 1 to 127 into a float table. PaintControls
 * draws each table row as a line plot, shrunk and shifted a little more for each row, so the plots
 * stack into a receding surface. Process only stores the meter displays.
 */
#include "modules/harmonic/RawSpectrum.h"

#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "modules/harmonic/FrameExchange.h"
#include "modules/harmonic/HarmonicModelLibrary.h"
#include "engine/PanelPlot.h"
#include "modules/harmonic/RawModule.h"

#include <cmath>

RawSpectrum::RawSpectrum(ModuleAPI* hostApi) : HarmonicProcessor(hostApi)
{
    for (int i = 0; i < 3; ++i)
    {
        // Controls 1 and 2 start with value and range at 1.0.
        controlValues[1][i].store(1.0f);
        controlValues[2][i].store(1.0f);
    }
}

RawSpectrum::~RawSpectrum()
{
    model.reset();
    modellibrary::ReleaseUnused();
}

void RawSpectrum::Prepare(int /*flag*/, int rate)
{
    sampleRate = static_cast<float>(rate);
    model = modellibrary::BuiltIn({ kStream });
    for (int k = 0; k < kTableRows; ++k)
    {
        for (int h = 1; h < 128; ++h)
            table[k][h - 1] = static_cast<float>(model->Cell(kPitch, 4 * k, h, 1) * 0.005);
        // The last column, with no harmonic 128 read, stays at zero.
        table[k][127] = 0.0f;
    }
    // The member keeps this model alive; the release frees only models nobody holds.
    modellibrary::ReleaseUnused();
}

CadenzFrame* RawSpectrum::Process(AudioBlock& /*block*/, CadenzFrame* in)
{
    if (in != nullptr)
        for (int k = 0; k < exchange::kMeters; ++k)
            meterDisplays[k].store(exchange::MaxMeter(*in, k), std::memory_order_relaxed);
    return in;
}

void RawSpectrum::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture == nullptr)
        return;
    // All three texture layers are cleared before the labels are drawn.
    panelTexture->brightness.Clear();
    panelTexture->relief.Clear();
    panelTexture->meter.Clear();
    DrawList& list = panelTexture->brightness;
    list.SetColour(kRawLabelColour);
    list.Text("Tone", 1, DrawFont::Bebas, 0.0f, 0.38f, 1.0f, 0.07f);
    list.SetColour(kRawLabelColour);
    list.Text("Morph", 1, DrawFont::Bebas, 0.0f, 0.7f, 1.0f, 0.07f);
}

void RawSpectrum::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    if (host == nullptr || panel == nullptr || model == nullptr)
        return;
    for (int k = 0; k < kPlotted; ++k)
    {
        // Plot k is scaled by s = 1 - 0.003k, moved right by k/300 of the width and up by 0.003k
        // of the height, then centred on the shrink: k 10 gives s 0.97 and a shift of 3.3% of the
        // width.
        const float s = 1.0f - 0.003f * static_cast<float>(k);
        Sprite area = *panel;
        area.kind = 0;
        area.texture = nullptr;
        area.x = panel->x + panel->w * static_cast<float>(k) * 0.0033333333333333335f;
        area.y = panel->y - 0.003f * static_cast<float>(k) * panel->h + (0.5f - 0.5f * s) * panel->h;
        area.w = panel->w;
        area.h = s * panel->h;
        // A leading zero shifts the table one point right, so the plot's kPlotted points end with
        // column kPlotted - 2.
        plots[k][0] = 0.0f;
        for (int i = 0; i < kPlotted - 1; ++i)
            plots[k][i + 1] = table[k][i];
        // The vertical gain, 0.005 x exp(0.01k), grows with each plot further back.
        AddLinePlot(*host, area, plots[k], kPlotted, std::exp(0.01f * static_cast<float>(k)) * 0.005f, 0.0f, 1.0f);
    }
}

void RawSpectrum::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    // Controls 0 to 2 redraw their knob from value, range low and range high.
    if (host != nullptr && control >= 0 && control <= 2)
        host->DrawKnobWidget(1, 0, ControlValue(control, 0), ControlValue(control, 1), ControlValue(control, 2));
}

PanelPosition RawSpectrum::GetControlPosition(int index)
{
    if (index == 0)
        return { 0.5f, 0.25f };
    if (index == 2)
        return { 0.5f, 0.55f };
    return { 0.0f, 0.0f };
}
