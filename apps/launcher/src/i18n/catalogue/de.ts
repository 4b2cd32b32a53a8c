// Deutscher Katalog.
// One file per namespace in ./de/; this file only puts them together.
import { labels } from "./de/labels";
import { format } from "./de/format";
import { language } from "./de/language";
import { store } from "./de/store";
import { local } from "./de/local";
import { launcher } from "./de/launcher";
import { admin } from "./de/admin";
import { ux } from "./de/ux";
import { charts } from "./de/charts";
import { publishAccess } from "./de/publish_access";
import { site } from "./de/site";
import { curation } from "./de/curation";
import { account } from "./de/account";
import { workshop } from "./de/workshop";
import { join } from "./de/join";
import { creator } from "./de/creator";
import { creatorEditor } from "./de/creator_editor";
import type { Catalogue } from "./types";

export const de: Catalogue = {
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
