// libramat.dbf, the one-record table in which the stations of the suite keep the scale port and
// line speed between runs. scaletest makes, rebuilds and edits it; scalecfg shows and sets it.
// Every program that opens it does so for one operation only, in its own workarea under one
// alias, so that their record locks and error messages name the same table.
#pragma once

#include <string_view>

namespace stations {

inline constexpr std::string_view kParamTable = "libramat";
inline constexpr std::string_view kParamFile = "libramat.dbf";
inline constexpr std::string_view kParamAlias = "par1";
inline constexpr int kParamArea = 200;
inline constexpr std::string_view kPortField = "COM1";
inline constexpr std::string_view kSpeedField = "PREDKOSC1";
// The structure that the table builder makes; a table without kPortField is of an older one.
inline constexpr std::string_view kParamDescriptor =
    "libramat,COM1      ,N,  1,  0,PREDKOSC1 ,N,  5,  0,X_X       ,C,  1,  0";

}  // namespace stations
