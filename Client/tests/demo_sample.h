// A small recorded session for the recording and replay tests: the join of
// alice (id 1) and bob (id 2), a countdown, both balls rolling with UPDATE
// and DEBUG every 0.1 s, chat lines, bob opening, and the end with the
// scores.
#ifndef VORLIX_CLIENT_TESTS_DEMO_SAMPLE_H
#define VORLIX_CLIENT_TESTS_DEMO_SAMPLE_H

#include "demo_file.h"

#include "nel/net/message.h"

#include <cstdint>
#include <string>
#include <vector>

struct CTimedMessage
{
	uint64 TimeUs;
	uint32 StepUs;  // the step of the frame that handled it
	std::vector<uint8> Bytes;
};

std::vector<uint8> bytesOf(const NLNET::CMessage &msg);

// The session's messages in arrival order; seconds is the last arrival.
std::vector<CTimedMessage> sampleSession(double seconds = 6.0);
// The header the sample was recorded with: own player 1, "alice".
CDemoHeader sampleHeader();
// The header, then one record per message.
std::vector<uint8> demoBytes(const CDemoHeader &header, const std::vector<CTimedMessage> &messages);
// Where each record of demoBytes starts, the header's end first.
std::vector<size_t> recordStarts(const CDemoHeader &header, const std::vector<CTimedMessage> &messages);

#endif
