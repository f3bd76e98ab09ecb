// What belongs to the signed-in user alone: names, password, guided tours; and the help videos.
import { request } from './request';

export interface HelpVideo {
  id: number;
  title: string;
  description?: string;
  category: string;
  audience: string;
  position: number;
  durationSeconds: number;
  sources: { url: string; type: string; size: number }[];
  posterUrl?: string;
}

export interface HelpVideos {
  videos: HelpVideo[];
  fetchedAt: string | null;
  online: boolean;
}

export const profileApi = {
  update: (userName: string, fullName: string) => request<void>('PUT', '/api/profile', { userName, fullName }),
  changePassword: (currentPass: string, newPass: string) =>
    request<void>('POST', '/api/profile', { currentPass, newPass }),
  finishTour: (tourId: string, status: 'completed' | 'skipped', version: number) =>
    request<void>('PUT', `/api/profile/tours/${encodeURIComponent(tourId)}`, { status, version }),
  resetTour: (tourId: string) => request<void>('DELETE', `/api/profile/tours/${encodeURIComponent(tourId)}`),
  helpVideos: () => request<HelpVideos>('GET', '/api/help/videos'),
};
