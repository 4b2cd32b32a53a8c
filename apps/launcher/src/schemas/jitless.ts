// The page runs under a policy without 'unsafe-eval'. The schema library
// probes for eval when a schema is built (and the probe alone is reported as a
// violation), so this module must be evaluated before any schema module.
import { z } from "zod";

z.config({ jitless: true });
