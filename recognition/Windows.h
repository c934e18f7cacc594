#pragma once

// Analysis windows for the STFT.
//
// MakeWindow(type, n) builds one of 17 windows of n samples; with m = n - 1
// and h = floor(n / 2), every value computed in double and stored as float:
//    0 rectangular           1
//    1 Hann rise, flat       i < h: Hann; i >= h: 1
//    2 Hamming               0.54 - 0.46·cos(2πi/m)
//    3 Hann                  0.5 - 0.5·cos(2πi/m)
//    4 Hann                  (same as 3)
//    5 Blackman              0.42 - 0.5·cos(2πi/m) + 0.08·cos(4πi/m)
//    6 Blackman-Harris       4 terms
//    7 Gaussian              exp(-(2i - n)² / n²)
//    8 Welch                 1 - ((i - c) / c)², c = (n - 1) / 2
//    9 Hann rise, Welch fall
//   10 triangular            1 - |2i - n| / (n + 1)
//   11 Kaiser, beta 3
//   12 Tukey, taper 0.3
//   13 none                  all zeros
//   14 flat-top              5 terms
//   15 two-sided exponential exp(-3·|i - m/2| / m), in single precision
//   16 Blackman-Harris       (same as 6)
// Any other type gives all zeros.
//
// Short windows: a length of 0 gives an empty buffer, and a length of 1 the
// single value 1 for every type that has a shape (0 for types 13 and above
// 16), where the formulas would divide by m = 0. No type gives NaN or
// infinity at any length.

#include "dsp/AlignedBuffer.h"

#include <memory>

enum WindowType : int
{
    kWindowRectangular = 0,
    kWindowHannRise = 1,
    kWindowHamming = 2,
    kWindowHann = 3,
    kWindowHannAlias = 4,
    kWindowBlackman = 5,
    kWindowBlackmanHarris = 6,
    kWindowGaussian = 7,
    kWindowWelch = 8,
    kWindowHannWelch = 9,
    kWindowTriangular = 10,
    kWindowKaiser3 = 11,
    kWindowTukey = 12,
    kWindowNone = 13,
    kWindowFlatTop = 14,
    kWindowExponential = 15,
    kWindowBlackmanHarrisAlias = 16,
};

std::unique_ptr<AlignedBuffer> MakeWindow(int type, unsigned length);

// Kaiser window I0(beta·sqrt(1 - x²)) / I0(beta), x = 2i/m - 1 (type 11 is
// beta 3). I0 is summed with a running scale, so a large beta (hundreds and
// beyond, where I0 itself passes the range of a double) still gives finite
// values. Lengths 0 and 1 as for MakeWindow.
std::unique_ptr<AlignedBuffer> MakeKaiserWindow(unsigned length, double beta);
