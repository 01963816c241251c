/*
 * Test detector that gathers incoming samples and splits them into fixed segments of kChunk
 * samples each. popSegment hands the segments out oldest first, and flush queues any shorter
 * remainder as one final segment.
 */
#pragma once
#include "engines/VoiceActivityDetector.h"

#include <cstddef>
#include <utility>
#include <vector>

// Cuts a segment every half second of audio; flush() hands over what is left.
class ChunkingDetector : public VoiceActivityDetector {
public:
    void acceptWaveform(const float* s, int n) override
    {
        m_pending.insert(m_pending.end(), s, s + n);
        // Cuts as many whole chunks as are pending, so 20000 pending samples queue two segments
        // and keep 4000.
        while (m_pending.size() >= kChunk) {
            m_ready.emplace_back(m_pending.begin(), m_pending.begin() + kChunk);
            m_pending.erase(m_pending.begin(), m_pending.begin() + kChunk);
        }
    }
    void flush() override
    {
        // Skipping an empty remainder keeps flush from queuing a zero-length segment.
        if (!m_pending.empty())
            m_ready.push_back(std::exchange(m_pending, {}));
    }
    bool popSegment(std::vector<float>* out) override
    {
        if (m_ready.empty())
            return false;
        *out = std::move(m_ready.front());
        m_ready.erase(m_ready.begin());
        return true;
    }
    static constexpr size_t kChunk = 8000;

private:
    std::vector<float> m_pending;
    std::vector<std::vector<float>> m_ready;
};
