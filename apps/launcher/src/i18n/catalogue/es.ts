// Catálogo en español.
// One file per namespace in ./es/; this file only puts them together.
import { labels } from "./es/labels";
import { format } from "./es/format";
import { language } from "./es/language";
import { store } from "./es/store";
import { local } from "./es/local";
import { launcher } from "./es/launcher";
import { admin } from "./es/admin";
import { ux } from "./es/ux";
import { charts } from "./es/charts";
import { publishAccess } from "./es/publish_access";
import { site } from "./es/site";
import { curation } from "./es/curation";
import { account } from "./es/account";
import { workshop } from "./es/workshop";
import { join } from "./es/join";
import { creator } from "./es/creator";
import { creatorEditor } from "./es/creator_editor";
import type { Catalogue } from "./types";

export const es: Catalogue = {
  labels,
  format,
  language,
  store,
  local,
  launcher,
  admin,
  ux,
  charts,
  publishAccess,
  site,
  curation,
  account,
  workshop,
  join,
  creator,
  creatorEditor,
};
