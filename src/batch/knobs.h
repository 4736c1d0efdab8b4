// The knobs of a run: the options that change what a result holds besides its photo and the
// logo (where and how the logo is laid). The -k record notes them with each result, so that a
// result made with other knobs is made again.
#ifndef TAVLOK_BATCH_KNOBS_H
#define TAVLOK_BATCH_KNOBS_H

#include <string>

#include "batch/batch_options.h"

// The knobs' text: "NAME=VALUE" for each knob not at its default, joined by ',' in a fixed order;
// "" when every knob is at its default, as in the entries written before knobs existed. Each
// value is written in one spelling (a percentage always with two decimals), so that equal knobs
// give equal texts; no text holds a space or a NUL.
//
// A new knob is one line of knobs_text: add_knob(&text, "name", is_default, value_text). Its
// default must leave every result as it was without the knob, so that records made before it
// still count.
std::string knobs_text(const BatchOptions& options);

#endif
