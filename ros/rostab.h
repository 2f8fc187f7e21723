// The ROSE node tables: ros_csm (encode) and ros_dsm (decode), one
// numbering, pointer-table mode.
#pragma once

#include "gea/geadec.h"

constexpr int ROS_ROWS = 31;

// Nodes the coders name.
enum rosnode : int {
    RON_ROIV = 11,
    RON_RORS_RESULT = 15,
    RON_RORS = 16,
    RON_ROER = 20,
    RON_RORJ = 29,
    RON_END = 30,
};

extern csm* const ros_csm;
extern dsm* const ros_dsm;
