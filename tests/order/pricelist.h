#pragma once

// The price list as the customer must see it: names (UTF-8) and prices per 才.
struct ExpectedMaterial {
  const char* name;
  int price;
};

inline constexpr ExpectedMaterial kExpectedMaterials[] = {
    {"噴墨紙", 30},         {"相紙", 40},           {"相紙冷裱", 50},
    {"戶外相紙冷裱UV", 55}, {"背膠紙冷裱", 60},     {"戶外背膠紙冷裱UV", 70},
    {"燈片冷裱", 70},       {"戶外燈片冷裱UV", 80}, {"珍珠畫布", 60},
    {"防水絹布", 60},       {"雙透布", 60},         {"防水油畫布", 80},
    {"全透片冷裱", 70},     {"全透背膠冷裱", 80},   {"背膠冷裱加板", 80},
    {"戶外帆布", 18},
};
