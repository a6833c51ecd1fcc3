"""The servers of an end-to-end run, each one https_server.py process for the
whole run, all serving the routes of the scenario that runs:

    main      the manifest server, on the port of the build's update address
    other_ca  a certificate from a CA nobody trusts
    plain     plain http

and a loopback port that nobody listens on.

Python standard library only.
"""

import loopback


class ScenarioServers:
    def __init__(self, work_dir, certificates, update_port):
        def server(name, **certificate_and_port):
            return loopback.HttpsServer(name, work_dir, work_dir / ("routes-%s.json" % name),
                                        log=work_dir / ("requests-%s.jsonl" % name),
                                        **certificate_and_port)

        self.by_name = {
            "main": server("main", certificate=certificates / "server", port=update_port),
            "other_ca": server("other_ca", certificate=certificates / "other-server"),
            "plain": server("plain"),
        }
        self.closed_port = None

    def start(self, deadline_seconds):
        """Starts every server with no routes; each ends by itself after
        `deadline_seconds`."""
        for server in self.by_name.values():
            server.set_routes({})
            server.start(deadline_seconds)
        # Taken once the servers listen, so that none of them can be given it.
        self.closed_port = loopback.closed_loopback_port()

    def placeholders(self):
        """The ports as the scenario table names them."""
        return {
            "port": str(self.by_name["main"].port),
            "other_ca_port": str(self.by_name["other_ca"].port),
            "plain_port": str(self.by_name["plain"].port),
            "closed_port": str(self.closed_port),
        }

    def serve(self, routes):
        """Gives every server the routes of the next scenario."""
        for server in self.by_name.values():
            server.set_routes(routes)

    def log_offsets(self):
        """{name: log size}, for requests_since() after a run."""
        return {name: server.log_size() for name, server in self.by_name.items()}

    def stop(self):
        for server in self.by_name.values():
            server.stop()
