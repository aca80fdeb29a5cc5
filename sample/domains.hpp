// The three 1-km grid domains that gridmean knows, the monthly period it
// loads, and the Lambert conformal conic plane the domains are laid out in.
#pragma once

#include <array>
#include <string_view>

namespace sample {

struct Domain {
    std::string_view name;  // as in the monthly file names and in which.bb
    double x0_km;           // grid origin in the Lambert plane
    double y0_km;
    int nx;  // GridX runs 1..nx
    int ny;  // GridY runs 1..ny

    int cells() const { return nx * ny; }
};

// In the order gridmean tries them; cell ix covers x0 + ix - 1 <= x < x0 + ix km.
inline constexpr std::array<Domain, 3> kDomains{{
    {"SFBA", -189.0, 25.0, 100, 108},
    {"SAC", -113.0, 145.0, 80, 64},
    {"LA", 167.0, -371.0, 136, 88},
}};

inline constexpr int kFirstYear = 2000;
inline constexpr int kLastYear = 2002;

// The largest cell indices gridmean's store holds, whatever the domain.
inline constexpr int kStoreNx = 140;
inline constexpr int kStoreNy = 110;

// Record dates gridmean accepts.
inline constexpr int kMinRecordYear = 1916;
inline constexpr int kMaxRecordYear = 2016;

// Lambert conformal conic plane: standard parallels, latitude of origin and
// central meridian in degrees, earth radius in metres.
inline constexpr double kPar1 = 30.0;
inline constexpr double kPar2 = 60.0;
inline constexpr double kLat0 = 37.0;
inline constexpr double kLon0 = -120.5;
inline constexpr double kEarthRadius = 6370000.0;

}  // namespace sample
