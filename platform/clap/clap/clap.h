// Everything a stereo effect and its host use.
#pragma once

#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/tail.h"
#include "clap/factory/plugin-factory.h"
#include "clap/factory/plugin-state-converter.h"
#include "clap/host.h"
#include "clap/plugin.h"
#include "clap/process.h"
#include "clap/stream.h"
#include "clap/version.h"
