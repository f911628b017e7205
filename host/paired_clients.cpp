#include "host/paired_clients.h"

#include <utility>

#include "host/server.h"

namespace velto::host {

base::IoStatus StreamClientOutput::write_all(std::string_view bytes) {
  if (!m_writer) return base::IoError::write_zero("the stream is closed");
  VELTO_TRY_VOID(base::write_all(*m_writer, bytes));
  if (m_hooks.flush) m_hooks.flush();
  return base::io_ok();
}

void StreamClientOutput::close() {
  if (!m_writer) return;
  m_writer.reset();
  if (auto on_close = std::exchange(m_hooks.close, {})) on_close();
}

void serve_paired_machine(const std::shared_ptr<HostCore>& core, std::string machine,
                          base::ByteReader& reader, std::unique_ptr<ClientOutput> output,
                          std::function<bool()> link_lost) {
  // The same counter as for TCP clients: two connections of one machine are
  // two clients.
  const uint64_t client_id = core->next_client_id();
  ConnectionControl control;
  serve_client(core, client_id, std::move(machine), reader, std::move(output), control, link_lost);
}

}  // namespace velto::host
