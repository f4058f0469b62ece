#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <thread>

namespace zuvo::test {

// A relay on the loopback interface between the destination's program and the source's, which
// the test cuts as a pulled cable or a failed switch would cut the two computers' link: both
// programs go on running and see their connection end. It relays one connection, on a thread of
// its own.
class CuttableLink {
public:
    // Relays the connection made to port() to the port on 127.0.0.1 that `targetPort` gives once
    // it gives one (0 until then): the source may listen only after the destination started.
    explicit CuttableLink(std::function<quint16()> targetPort);
    ~CuttableLink();
    CuttableLink(const CuttableLink&) = delete;
    CuttableLink& operator=(const CuttableLink&) = delete;

    quint16 port() const { return m_port; }

    // Cuts the link right after it next carried an answer from the destination to the source,
    // whole, so that both sides saw the same last exchange.
    void cutAfterNextAnswer() { m_cutRequested = true; }
    bool isCut() const { return m_cut; }

private:
    void relay();

    std::function<quint16()> m_targetPort;
    quint16 m_port = 0;
    int m_listener = -1;
    std::atomic<bool> m_cutRequested{false};
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace zuvo::test
